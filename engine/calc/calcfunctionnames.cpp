/*
 * Translates between function codes and function names through one process-wide table. The
 * constant list of pairs is the source; buildFunctionTable spreads it into an array indexed by
 * code, which functionName reads, and into buckets of codes, which functionCode searches. Both
 * lookups build the table themselves, so callers need no set-up call, and a lookup after
 * freeFunctionTable simply builds it again. The table stores pointers to string literals, so
 * freeing it releases no names.
 */
#include "engine/calc/calcfunctionnames.h"

#include <array>
#include <cctype>
#include <vector>

namespace {

// Names must be in upper case, because functionCode compares them with an upper-cased input. Codes
// must lie within 0 to calcFunctionCodeLimit, because they index the name array without a check.
struct namedFunction {
  int code;
  const char* name;
};

// The functions the engine knows by name, in code order.
constexpr namedFunction namedFunctions[] = {
    {15, "NOT"},          {16, "ABS"},          {17, "LEN"},           {18, "POS"},
    {20, "DAT"},          {21, "CON"},          {22, "CHK"},           {23, "INT"},
    {24, "MID"},          {26, "UPP"},          {27, "DTD"},           {28, "DTM"},
    {29, "DTY"},          {30, "PWR"},          {31, "SQR"},           {32, "CMP"},
    {33, "FLD"},          {34, "DIM"},          {35, "TIM"},           {36, "DTW"},
    {37, "RND"},          {38, "JST"},          {40, "LST"},           {41, "TOT"},
    {42, "SYS"},          {43, "CHR"},          {44, "ASC"},           {58, "EXP"},
    {59, "LN"},           {60, "LOG"},          {61, "SIN"},           {62, "COS"},
    {63, "TAN"},          {64, "ASIN"},         {65, "ACOS"},          {66, "ATAN"},
    {67, "ATAN2"},        {68, "MOD"},          {69, "PICK"},          {70, "MIN"},
    {71, "MAX"},          {72, "LOW"},          {73, "DTCY"},          {74, "FACT"},
    {75, "NAM"},          {76, "CAP"},          {77, "ANN"},           {78, "ANNA"},
    {79, "TOTC"},         {80, "LOOKUP"},       {81, "SERVER"},        {82, "EVAL"},
    {83, "EVALF"},        {85, "CDIF"},         {86, "CUNDIF"},        {87, "SELECTNAMES"},
    {88, "INSERTNAMES"},  {89, "UPDATENAMES"},  {90, "CREATENAMES"},   {92, "MOUSEOVER"},
    {95, "ISNULL"},       {96, "MOUSEUP"},      {97, "MOUSEDN"},       {98, "RMOUSEUP"},
    {99, "RMOUSEDN"},     {100, "WHERENAMES"},  {101, "RGB"},          {102, "ENCSTR"},
    {103, "DECSTR"},      {128, "BITAND"},      {129, "BITOR"},        {130, "BITXOR"},
    {131, "BITNOT"},      {132, "BITSET"},      {133, "BITCLEAR"},     {134, "BITTEST"},
    {135, "BITSHIFTL"},   {136, "BITSHIFTR"},   {137, "BITROTATEL"},   {138, "BITROTATER"},
    {139, "BITMID"},      {140, "BITFIRST"},    {141, "BYTEMID"},      {142, "BYTECON"},
    {143, "BYTESET"},     {144, "BINCOMPARE"},  {145, "BINLENGTH"},    {146, "BINCHECKSUM"},
    {147, "BINTOHEX"},    {148, "BINFROMHEX"},  {149, "BINTOLONG"},    {150, "BINFROMLONG"},
    {151, "MSGCANCELLED"},{152, "NATCMP"},      {153, "LOCDUMP"},      {154, "REPLACE"},
    {155, "REPLACEALL"},  {157, "ROW"},         {158, "LIST"},         {159, "STYLE"},
    {160, "BDIF"},        {161, "BUNDIF"},      {162, "TRIM"},         {163, "TRUERGB"},
    {164, "PICTCONVTO"},  {165, "PICTCONVFROM"},{166, "PICTFORMAT"},   {167, "PICTCONVTYPES"},
};

// Must stay a power of two: bucketOf uses bucketCount - 1 as a bit mask.
constexpr int bucketCount = 16;

struct functionTable {
  bool ready = false;
  std::array<const char*, calcFunctionCodeLimit + 1> names{};
  std::array<std::vector<std::uint16_t>, bucketCount> buckets;
};

functionTable& table() {
  static functionTable t;
  return t;
}

// The letter A (0x41) falls into bucket 1, and so does Q (0x51). Upper and lower case of a letter
// share their low four bits, so case does not change the bucket.
int bucketOf(char first) { return static_cast<unsigned char>(first) & (bucketCount - 1); }

std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

namespace functionNames {

void buildFunctionTable() {
  functionTable& t = table();
  if (t.ready) return;
  // Clearing first matters when an earlier build was cut short by an exception: ready was still
  // false then, and without this the codes already entered would be added to their buckets twice.
  freeFunctionTable();
  for (const namedFunction& f : namedFunctions) {
    t.names[static_cast<std::size_t>(f.code)] = f.name;
    t.buckets[static_cast<std::size_t>(bucketOf(f.name[0]))].push_back(
        static_cast<std::uint16_t>(f.code));
  }
  t.ready = true;
}

void freeFunctionTable() noexcept {
  functionTable& t = table();
  t.names.fill(nullptr);
  for (auto& b : t.buckets) b.clear();
  t.ready = false;
}

bool functionName(int code, std::string& out, bool keepCase) {
  out.clear();
  // The array has calcFunctionCodeLimit + 1 slots, so the limit itself is a valid index. Codes in
  // range without a name, such as 19, are caught by the null test below.
  if (code < 0 || code > calcFunctionCodeLimit) return false;
  buildFunctionTable();
  const char* name = table().names[static_cast<std::size_t>(code)];
  if (name == nullptr) return false;
  out = name;
  if (!keepCase)
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

// The named functions are searched first, then the external form: "mid" gives code 24 and number
// 0, while "x12" gives code 84 and number 12. On failure both outputs are 0.
bool functionCode(const std::string& name, int& code, std::int64_t& number) {
  code = 0;
  number = 0;
  if (name.empty()) return false;
  buildFunctionTable();
  const std::string wanted = upper(name);
  for (std::uint16_t c : table().buckets[static_cast<std::size_t>(bucketOf(wanted[0]))]) {
    if (wanted == table().names[c]) {
      code = c;
      return true;
    }
  }
  // "X" and a whole number: the numbered external function.
  constexpr std::size_t maxDigits = 15;
  // At least one digit must follow the X. Fifteen digits reach at most 999999999999999, so the sum
  // below cannot overflow 64 bits; a longer number is refused.
  if (wanted.size() < 2 || wanted[0] != 'X' || wanted.size() - 1 > maxDigits) return false;
  std::int64_t n = 0;
  for (std::size_t i = 1; i < wanted.size(); ++i) {
    if (wanted[i] < '0' || wanted[i] > '9') return false;
    n = n * 10 + (wanted[i] - '0');
  }
  code = calcExternalFunction;
  number = n;
  return true;
}

}  // namespace functionNames
