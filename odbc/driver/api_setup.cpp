// Exported setup entries: ConfigDriver, ConfigTranslator, ConfigDSN. They take no
// lock: they reach only the ODBC configuration, never the engine's current state.
#include <odbcinst.h>

#include "odbc/driver/callframe.h"
#include "odbc/driver/drivertexts.h"
#include "odbc/driver/dsnsetup.h"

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

// Adds, configures or removes a data source (dsnsetup.h). The driver's exception
// becomes installer error 1 with its message, any other failure the same with text
// 31100; nothing crosses into the installer.
VLODBC_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver,
                                     LPCSTR lpszAttributes) {
  try {
    const setupError e = configureDataSource(hwndParent != nullptr, fRequest, lpszDriver,
                                             lpszAttributes, setupDialogWindow());
    if (e.code == 0) return 1;
    (void)SQLPostInstallerError(e.code, e.text.c_str());
  } catch (const VLODBCexception& caught) {
    (void)SQLPostInstallerError(ODBC_ERROR_GENERAL_ERR, caught.what());
  } catch (...) {
    (void)SQLPostInstallerError(ODBC_ERROR_GENERAL_ERR, driverText(drivertext::configDsnError));
  }
  return 0;
}
