// The store's object factory and its installation; see storeservices.h.
#include "engine/store/storeservices.h"

#include "engine/base/engineservices.h"
#include "engine/base/locdata.h"
#include "engine/base/memowned.h"
#include "engine/store/codec.h"
#include "engine/store/crb.h"
#include "engine/store/dmlocsource.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lsttype.h"

namespace {

// Makes the store's lists, definitions, rows and localisation source for the value layer, which
// sees them only through engine base types. Objects that can fail while being made sit in a memPtr
// until their status is checked, then pass to the caller as engineOwned. installStoreServices
// publishes the single factory object.
class storeObjectFactory final : public objectFactory {
public:
  engineOwned<engineList> newList() override {
    errnum status = 0;
    return engineOwned<engineList>(memNew<lsttype>(listVariable, status));
  }

  engineOwned<engineList> listFromDisk(const std::uint8_t* data, std::int32_t length) override {
    errnum status = 0;
    memPtr<lsttype> list(lsttype::makefromdisk(data, length, status, false));
    // The memPtr already holds the list, so raising here frees it. Statuses below 100 are raised
    // as errBadPointer.
    if (status != 0) raiseError(status >= 100 ? status : errBadPointer);
    return engineOwned<engineList>(list.release());
  }

  engineOwned<engineDefinition> newDefinition() override {
    errnum e = 0;
    memPtr<fmtdef> made = memMake<fmtdef>(e);
    if (e != 0) raiseError(e);
    return engineOwned<engineDefinition>(made.release());
  }

  engineOwned<engineDefinition> definitionFromDisk(const std::uint8_t* data,
                                                   std::int32_t length) override {
    return engineOwned<engineDefinition>(definitionFromStorage(data, length));
  }

  // The definition is one of the store's (fmtdef): this factory makes every
  // definition a value can hold.
  engineOwned<engineRow> newRow(engineDefinition* definition, std::int32_t,
                                std::int32_t) override {
    errnum e = 0;
    memPtr<crb> row = memMake<crb>(static_cast<fmtdef*>(definition), false, false, e);
    if (e != 0) raiseError(e);
    // Done while memPtr still owns the row, so an error raised here would not leak it.
    row->reserveimage(0);  // the caller puts the image in
    return engineOwned<engineRow>(row.release());
  }

  std::unique_ptr<locDataSource> newLocSource() override { return makeDataFileLocSource(); }
};

// constinit rules out run-time initialisation, so the address can be installed even during another
// file's static initialisation.
constinit storeObjectFactory factory;

}  // namespace

void installStoreServices() noexcept {
  // The null entries leave the other services as they are.
  installEngineServices(engineServices{nullptr, &factory, nullptr, nullptr});
}
