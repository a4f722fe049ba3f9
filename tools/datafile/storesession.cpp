// Starting the data-file layer for the tools; see storesession.h.
#include "tools/datafile/storesession.h"

#include "engine/base/charset.h"
#include "engine/store/datacontext.h"
#include "engine/store/storeservices.h"

// The character tables and the store services are in place before the manager is constructed;
// openDataFile needs that manager, and its own dataContext lasts only for the open call.
std::unique_ptr<dmmanager> startStore(errnum& e) {
  charsetLoadTables();
  installStoreServices();
  e = 0;
  return std::make_unique<dmmanager>(e);
}

errnum openDataFile(dmmanager& manager, const std::string& path, bool readOnly, dmfile*& file) {
  dataContext ctx(&manager);
  return manager.openfile(ctx, file, path.c_str(), nullptr, {.readOnly = readOnly});
}
