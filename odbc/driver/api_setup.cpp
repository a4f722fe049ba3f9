// Exported setup entries: ConfigDriver, ConfigTranslator, ConfigDSN. They take no
// lock.
#include <odbcinst.h>

#include "odbc/driver/callframe.h"

// Does nothing, writes nothing.
VLODBC_EXPORT BOOL INSTAPI ConfigDriver(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver,
                                        LPCSTR lpszArgs, LPSTR lpszMsg, WORD cbMsgMax,
                                        WORD* pcbMsgOut) {
  (void)hwndParent, (void)fRequest, (void)lpszDriver, (void)lpszArgs, (void)lpszMsg,
      (void)cbMsgMax, (void)pcbMsgOut;
  return 1;
}

// Does nothing.
VLODBC_EXPORT BOOL INSTAPI ConfigTranslator(HWND hwndParent, DWORD* pvOption) {
  (void)hwndParent, (void)pvOption;
  return 1;
}

// Adding, changing or removing a data source through the installer is not built yet:
// the request fails with the installer's "request failed" error and a text that says
// so; data sources are written into odbc.ini (see the README).
VLODBC_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver,
                                     LPCSTR lpszAttributes) {
  (void)hwndParent, (void)fRequest, (void)lpszDriver, (void)lpszAttributes;
  (void)SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED,
                              "The Velun driver cannot set up data sources through the "
                              "installer yet: write them into odbc.ini");
  return 0;
}
