// Storage codes; see storagecodes.h.
#include "engine/base/storagecodes.h"

int storageWidth(int code) {
  switch (code) {
    case 3: return 8;
    case 4: case 5: case 6: return 4;
    case 7: return 1;
    case 8: return 4;
    case 9: return 2;
    case 10: return 8;
    case 11: return 1;
    case 17: case 19: case 20: return 2;
    case 36: case 37: return 2;
    case 39: return 10;
    default: break;
  }
  if (code >= 40 && code <= 59) return 6;
  if (code >= 60 && code <= 79) return 4;
  return 0;
}

int storageTypeOf(std::int32_t type, std::uint8_t subtype) {
  const int sub5 = subtype & 0x1F;
  switch (type) {
    case 0: return 32;
    case 1: return 40 + sub5;
    case 2: case 22: return 11;
    case 3: return 36;
    case 4: case 24: return 6;
    case 5: return 33;
    case 6: return 9;
    case 7: return 37;
    case 8: return 34;
    case 9: return 3;
    case 10: return 60 + sub5;
    case 11: return 8;
    case 12: return 7;
    case 13: return 35;
    case 14: case 27: return 13;
    case 16: return 38;
    case 17: case 23: return 10;
    case 19: return 39;
    case 21: return subtype == 1 ? 2 : 1;
    case 25:
      if (subtype & 0x20) return sub5 == 2 ? 5 : 4;
      return 3;
    case 26: return (subtype & 0x20) ? 7 : 4;
    case 29: return subtype == 1 ? 21 : 14;
    case 30: return 15;
    case 31: return 16;
    case 33: return 18;
    case 34: return 19;
    case 35: return 20;
    case 37: return 22;
    default: return 12;
  }
}

std::int32_t valueTypeOfStorage(int code) {
  switch (code) {
    case 1: case 2: return 21;
    case 3: case 5: return 25;
    case 4: case 6: case 7: case 17: return 26;
    case 8: case 9: case 10: return 23;
    case 11: return 22;
    case 12: return 28;
    case 13: return 27;
    case 14: case 21: return 29;
    case 15: return 30;
    case 16: return 31;
    case 18: return 33;
    case 19: return 34;
    case 20: return 35;
    case 22: return 37;
    case 32: case 33: case 34: case 35: return 21;
    case 36: case 37: return 23;
    case 38: return 29;
    case 39: return 25;
    default: break;
  }
  if (code >= 40 && code <= 59) return 25;
  if (code == 60) return 26;
  if (code >= 61 && code <= 79) return 25;
  return 28;
}
