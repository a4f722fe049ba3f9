// What the context layer gives the engine: the channel opener of engineStart, the
// observer of data contexts, and the value environment and name resolution asked by
// the value layer; see curcontext.h.
#include "engine/base/charset.h"
#include "engine/base/engineservices.h"
#include "engine/base/sqlservices.h"
#include "engine/base/context/classcache.h"
#include "engine/base/context/curcontext.h"
#include "engine/base/context/itemnames.h"
#include "engine/base/context/taskinst.h"
#include "engine/base/context/varregistry.h"
#include "engine/store/datacontext.h"

namespace {

// Connects the engine's service interfaces to the open channel and the current task.
// installContextServices hands the engine three static objects and the data context observer, and
// keeps what they replace so that uninstallContextServices can put it back. From then on the value
// layer's questions about formats, digits, items, scopes and names arrive here and are passed to
// the variable registry, the task context, the library list or the item names. No answer is
// cached, so each call sees the channel and task current at that moment.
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
    // A number other than the three named ones gets the long date-time format.
    switch (which) {
      case fmtDate: out.assign(r->dateFormat); break;
      case fmtTime: out.assign(r->timeFormat); break;
      case fmtDateTime: out.assign(r->dateTimeFormat); break;
      default: out.assign(r->longDateTimeFormat); break;
    }
  }
  int significantDigits() override {
    varRegistry* r = currentChannel();
    return r != nullptr ? r->significantDigits : defaultValueEnvironment::significantDigits();
  }
  int libraryCenturyBase() override {
    taskctx* tc = currentTaskContext();
    // The scope may name a library that has since closed, so its owner is checked against the open
    // libraries before use. The answer 0 makes pivotYear in datetime.cpp fall back to 1980.
    if (tc == nullptr || !libraryList::isOpenLibrary(tc->lastScope.owner)) return 0;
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

class channelNames final : public defaultNotationServices {
 public:
  bool resolveName(const frefscope& scope, std::uint8_t charset, const std::uint8_t* text,
                   std::int32_t length, fref& out) override {
    varRegistry* r = currentChannel();
    if (r == nullptr || length < 0 || (length > 0 && text == nullptr)) return false;
    // Only the first 255 bytes of a longer name take part in the lookup.
    shortstr name(255, text, length > 255 ? 255 : length, charset);
    return r->resolveName(scope, name, out, false);
  }
};

channelOpener opener;
channelEnvironment environment;
channelNames names;
engineServices replaced;
engineChannel* replacedOpener = nullptr;
dataContextObserver* replacedObserver = nullptr;
bool installed = false;

}  // namespace

void installContextServices() noexcept {
  // A second install would record these same objects as the replaced ones, and uninstalling would
  // then put them back instead of the originals.
  if (installed) return;
  installed = true;
  replacedOpener = installEngineChannel(&opener);
  replacedObserver = setDataContextObserver(&contextLayerObserver());
  engineServices parts;
  parts.values = &environment;
  parts.notation = &names;
  replaced = installEngineServices(parts);
}

void uninstallContextServices() noexcept {
  if (!installed) return;
  installed = false;
  installEngineChannel(replacedOpener);
  setDataContextObserver(replacedObserver);
  // Only the two parts that were installed here are handed back.
  engineServices back;
  back.values = replaced.values;
  back.notation = replaced.notation;
  installEngineServices(back);
}
