// What the context layer gives the engine: the channel opener of engineStart, the
// observer of data contexts, and the value environment and name resolution asked by
// the value layer; see curcontext.h.
#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/enginestart.h"
#include "engine/context/classcache.h"
#include "engine/context/curcontext.h"
#include "engine/context/fieldaccess.h"
#include "engine/context/itemnames.h"
#include "engine/context/taskinst.h"
#include "engine/context/varregistry.h"
#include "engine/base/stubs.h"
#include "engine/store/datacontext.h"
#include "engine/store/dmcurrentrows.h"
#include "engine/store/fmtdef.h"
#include "engine/store/lstservices.h"

namespace {

// Connects the engine's service hooks to the open channel and the current task context. The
// adapters keep no channel or context pointer; they ask for the current one during the call, and
// where it is missing they fall back to a default, an empty text or a refusal.
// installContextServices puts them in place and remembers what it replaced, and
// uninstallContextServices puts that back. The adapter objects have static lifetime, so the hooks
// may hold bare pointers to them.
class channelOpener final : public engineChannel {
 public:
  errnum openChannel() override { return openCurrentChannel(); }
  void closeChannel() noexcept override { closeCurrentChannel(); }
};

// The channel's answers where one is open; the defaults otherwise.
class channelEnvironment final : public defaultValueEnvironment {
 public:
  void displayFormat(int which, shortstr& out) override {
    varRegistry* r = currentChannel();
    if (r == nullptr) {
      defaultValueEnvironment::displayFormat(which, out);
      return;
    }
    switch (which) {
      case fmtDate: out.assign(r->dateFormat); break;
      case fmtTime: out.assign(r->timeFormat); break;
      case fmtDateTime: out.assign(r->dateTimeFormat); break;
      // Every other code, not just one particular value, gets the long date-time format.
      default: out.assign(r->longDateTimeFormat); break;
    }
  }
  int significantDigits() override {
    varRegistry* r = currentChannel();
    return r != nullptr ? r->significantDigits : defaultValueEnvironment::significantDigits();
  }
  int libraryCenturyBase() override {
    taskctx* tc = currentTaskContext();
    // The last scope may name a library that has been closed since, so its owner is checked
    // against the open ones before use.
    if (tc == nullptr || !libraryList::isOpenLibrary(tc->lastScope.owner)) return 0;
    // The leading :: reaches the free function, which the method of the same name hides here.
    return ::libraryCenturyBase(tc->lastScope.owner);
  }
  std::int32_t itemCode(int n) override { return itemNames::code(n); }
  void itemValueText(int n, shortstr& out) override { itemNames::valueText(n, out); }
  bool findItemByCode(int low, int high, std::int32_t code, int& n) override {
    return itemNames::findByCode(low, high, code, n);
  }
  bool findItemByValueText(int low, int high, const shortstr& text, int& n) override {
    return itemNames::findByValueText(low, high, text, n);
  }
  bool isOpenLibrary(const tqappfile* owner) override { return libraryList::isOpenLibrary(owner); }
  void currentScope(frefscope& out) override {
    taskctx* tc = currentTaskContext();
    out = tc != nullptr ? tc->lastScope : frefscope();
  }
};

// Names resolve through the channel; every other notation service answers what the
// layer below answers.
class channelNames final : public layeredNotationServices {
 public:
  bool resolveName(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                   std::int32_t length, fref& out) override {
    varRegistry* r = currentChannel();
    // A null text is accepted only with length 0; a negative length is refused.
    if (r == nullptr || length < 0 || (length > 0 && text == nullptr)) return false;
    // Longer names are cut to the 255 bytes the string holds: a length of 300 becomes 255.
    shortstr name(255, text, length > 255 ? 255 : length, charset);
    return r->resolveName(scope, name, out, false);
  }
};

// What the engine lists ask of the registry and the data contexts (lstservices.h).
class channelListServices final : public listNameServices {
 public:
  bool knowsGroup(const fref& ref) override {
    varRegistry* r = currentChannel();
    dataContext* ctx = ::currentContext();
    // Both the channel and a current context are needed; with either missing the group counts as
    // unknown.
    return r != nullptr && ctx != nullptr && r->findGroup(*ctx, ref.scope, ref.rawGroup()) != nullptr;
  }
  void refName(const fref& ref, shortstr& out) override {
    // Emptied first, so that without a channel the caller gets an empty name and not its old text.
    out.assignBuffer(nullptr, 0, csNative);
    if (varRegistry* r = currentChannel()) r->refNameText(ref, false, false, out);
  }
  int libraryCaseByte(const fref& ref) override {
    // 0 means that case is ignored, 1 that it counts. An owner that is not an open library answers
    // 0, because libFieldNamesIgnoreCase is true for it.
    return libFieldNamesIgnoreCase(ref.scope.owner) ? 0 : 1;
  }
  bool resolveRef(const fref& ref, fref& out) override {
    return currentChannel() != nullptr && ref.resolveTo(out, 0, 0);
  }
  dataContext* currentContext() override { return ::currentContext(); }
  void getField(dataContext& context, const fref& ref, fval& out) override {
    getFieldValue(context, ref, 127, noSubtype, out);
  }
  void putField(dataContext& context, const fref& ref, fval& value) override {
    putFieldValue(context, ref, value, false);
  }
  fval* fieldPointer(const fref& ref) override {
    dataContext* ctx = ::currentContext();
    return ctx != nullptr ? fieldValuePointer(*ctx, ref, false) : nullptr;
  }
  bool fieldType(const fref& ref, ftyp& type, shortstr& className) override {
    dataContext* ctx = ::currentContext();
    if (ctx == nullptr) return false;
    getFieldType(*ctx, ref, type, className);
    // Type 0 stands for a field whose type could not be found.
    return type.type != 0;
  }
  // Column 5 takes the reference's printed name (the channel's name printer).
  void setFieldFromRef(fmtdef& definition, int n, const fref& ref) override {
    shortstr name(255, csNative);
    if (varRegistry* r = currentChannel()) r->refNameText(ref, true, false, name);
    definition.setrefname(n, name);
  }
  errnum pendingError(errnum status) override { return takePendingError(status); }
  bool lastLibraryScope(frefscope& out) override {
    taskctx* tc = currentTaskContext();
    // A scope without an owner counts as none, and out is left untouched.
    if (tc == nullptr || tc->lastScope.owner == nullptr) return false;
    out = tc->lastScope;
    return true;
  }
  bool resolveName(const frefscope& scope, const shortstr& name, fref& out) override {
    varRegistry* r = currentChannel();
    return r != nullptr && r->resolveName(scope, name, out, false);
  }
  void nonFatal(errnum error) override { notifyError(error); }
};

channelOpener opener;
channelEnvironment environment;
channelListServices listNames;
listNameServices* replacedListNames = nullptr;
dmcurrentrows* replacedRows = nullptr;
channelNames names;
// What installEngineServices gave back; uninstall uses its values part.
engineServices replaced;
engineChannel* replacedOpener = nullptr;
dataContextObserver* replacedObserver = nullptr;
bool installed = false;

}  // namespace

void installContextServices() noexcept {
  // A second install would record these adapters as the replaced ones, and uninstall would then
  // put them back instead of the originals.
  if (installed) return;
  installed = true;
  replacedOpener = installEngineChannel(&opener);
  replacedObserver = setDataContextObserver(&contextLayerObserver());
  // Only the values part is filled in; the name services go in through their own installLayer
  // call.
  engineServices parts;
  parts.values = &environment;
  replaced = installEngineServices(parts);
  names.installLayer();
  replacedListNames = installListNameServices(&listNames);
  replacedRows = setCurrentRows(&contextCurrentRows());
}

void uninstallContextServices() noexcept {
  if (!installed) return;
  installed = false;
  installEngineChannel(replacedOpener);
  setDataContextObserver(replacedObserver);
  engineServices back;
  // Hands back the one part that install set. The other parts recorded in replaced may have been
  // changed by someone else in the meantime.
  back.values = replaced.values;
  installEngineServices(back);
  names.uninstallLayer();
  installListNameServices(replacedListNames);
  setCurrentRows(replacedRows);
}
