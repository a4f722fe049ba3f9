// The driver's message box; see msgbox.h.
#include "engine/base/msgbox.h"

#include <new>
#include <string>

#include "engine/base/enginetexts.h"
#include "engine/base/locdata.h"
#include "platform/msgsink/msgsink.h"

namespace {

// Outcome of the latest msgBox call: cleared when a call starts and set only by a cancel answer,
// so it lasts until the next box.
bool cancelled = false;
bool captionHook = false;

// Localisation items of the button captions, and the texts that stand in for them
// without a localisation object.
struct captionSource {
  int item;
  int text;
};
constexpr captionSource okCaption = {9, txtOk};
constexpr captionSource yesCaption = {7, txtYes};
constexpr captionSource noCaption = {8, txtNo};
constexpr captionSource cancelCaption = {10, txtCancel};

// The source is chosen anew on each call, so a localisation object that appears or goes away
// affects the next caption built.
std::string captionOf(captionSource source) {
  shortstr caption(shortstr::maxCapacity);
  if (const LOCdata* loc = localisation()) {
    loc->getItem(source.item, caption, csAnsi, false);
  } else {
    loadResString(source.text, caption);
  }
  return caption.str();
}

// Capacity of the title string of the message routines.
constexpr int titleCapacity = 80;

// A CR that is not followed by LF gets an LF after it; then "//" becomes CR LF.
void prepareLineBreaks(shortstr& text) {
  // The length is read again on each pass because an insertion makes the text longer. With "a",
  // CR, "b" the CR at 2 gets an LF at 3; the loop then steps over that LF and still reaches "b",
  // now at 4. An existing CR LF pair is left alone.
  for (int pos = 1; pos <= text.length(); ++pos) {
    if (text.at(pos) == '\r' && text.at(pos + 1) != '\n') text.insertChar('\n', pos + 1, csNeutral);
  }
  text.slashesToNewlines();
}

// Common path of the msgOk, msgYesNo and msgNoYes families: they differ only in kind, look and
// whether the text comes from a number or an override.
bool showWithTitle(int kind, errnum n, const shortstr* override, msgBoxLook look) noexcept {
  shortstr title(titleCapacity);
  loadResString(txtProductName, title);
  return msgBox(kind, title, n, override, look);
}

}  // namespace

// True only for a yes answer. No, cancel and a box that could not be shown all give false, so a
// caller offering Cancel must ask lastBoxCancelled to tell them apart.
bool msgBox(int kind, const shortstr& title, errnum n, const shortstr* override,
            msgBoxLook look) noexcept {
  // Cleared before anything can throw; otherwise a box that fails to appear would still report the
  // cancel of an earlier one.
  cancelled = false;
  try {
    shortstr text(shortstr::maxCapacity);
    errorText(n, override, text);
    prepareLineBreaks(text);

    namespace mb = velun::msgbox;
    mb::message b;
    if (kind == msgKindOk) {
      b.buttons = look.cancel ? mb::buttons::okCancel : mb::buttons::ok;
      b.icon = look.icon ? mb::icon::information : mb::icon::none;
    } else {
      b.buttons = look.cancel ? mb::buttons::yesNoCancel : mb::buttons::yesNo;
      b.icon = look.icon ? mb::icon::question : mb::icon::none;
      // Both question kinds show the same buttons; only the preselected one differs.
      if (kind == msgKindNoYes) b.defaultButton = 1;
    }
    b.beep = look.beep;
    // Has to come before show, which receives the captions inside b. An error raised here ends in
    // the catch below and gives false.
    if (captionHook) msgBoxInitDialog(b);
    shortstr ansiTitle(title);
    b.title = ansiTitle.cString(csAnsi);
    // The text starts one byte into the buffer, and its length is passed explicitly, so no
    // terminator is needed: a text of 5 characters copies bytes 1 to 5.
    b.text.assign(reinterpret_cast<const char*>(text.chars(csAnsi) + 1),
                  static_cast<std::size_t>(text.length()));

    const mb::answer a = msgsink::show(b);
    if (a == mb::answer::cancel) {
      cancelled = true;
      return false;
    }
    return a == mb::answer::yes;
  } catch (...) {
    // Only a failed allocation of the box's texts can land here; the box is then not
    // shown and counts as answered with the neutral "not Yes".
    return false;
  }
}

bool lastBoxCancelled() noexcept { return cancelled; }

// Turns a failed std::string allocation into the engine's own out-of-memory error. Captions are
// assigned one after another, so after an error the earlier ones may already be replaced.
void msgBoxInitDialog(velun::msgbox::message& box) {
  try {
    box.captions.ok = captionOf(okCaption);
    box.captions.yes = captionOf(yesCaption);
    box.captions.no = captionOf(noCaption);
    box.captions.cancel = captionOf(cancelCaption);
  } catch (const std::bad_alloc&) {
    raiseOutOfMemory();
  }
}

// Read once in each msgBox call, so a change counts from the next box on.
void setMsgBoxCaptionHook(bool installed) noexcept { captionHook = installed; }

bool msgBoxCaptionHook() noexcept { return captionHook; }

// Look fields not named in the braces keep the defaults of msgBoxLook; the same holds for the
// wrappers below.
bool msgOk(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindOk, n, nullptr, {.beep = beep});
}
bool msgYesNo(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, n, nullptr, {.beep = beep});
}
bool msgNoYes(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, n, nullptr, {.beep = beep});
}
bool msgOkIcon(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindOk, n, nullptr, {.icon = true, .beep = beep});
}
bool msgYesNoIcon(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, n, nullptr, {.icon = true, .beep = beep});
}
bool msgNoYesIcon(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, n, nullptr, {.icon = true, .beep = beep});
}
// False here means either No or Cancel; call lastBoxCancelled before showing another box to learn
// which.
bool msgYesNoCancelIcon(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, n, nullptr, {.icon = true, .beep = beep, .cancel = true});
}
bool msgNoYesCancelIcon(errnum n, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, n, nullptr, {.icon = true, .beep = beep, .cancel = true});
}

// The text variants pass number 0 and hand over the text as the override. It still goes through
// prepareLineBreaks, so "a//b" appears on two lines.
bool msgOkText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindOk, 0, &t, {.beep = beep});
}
bool msgYesNoText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, 0, &t, {.beep = beep});
}
bool msgNoYesText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, 0, &t, {.beep = beep});
}
bool msgOkIconText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindOk, 0, &t, {.icon = true, .beep = beep});
}
bool msgYesNoIconText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, 0, &t, {.icon = true, .beep = beep});
}
bool msgNoYesIconText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, 0, &t, {.icon = true, .beep = beep});
}
bool msgYesNoCancelIconText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindYesNo, 0, &t, {.icon = true, .beep = beep, .cancel = true});
}
bool msgNoYesCancelIconText(const shortstr& t, bool beep) noexcept {
  return showWithTitle(msgKindNoYes, 0, &t, {.icon = true, .beep = beep, .cancel = true});
}

namespace {
// Null until setMainWindow is called. The pointer is only stored and handed back, never
// dereferenced or freed here, so its owner must replace it when the window goes away.
void* ownerWindow = nullptr;
}  // namespace

void* mainWindow() noexcept { return ownerWindow; }

void setMainWindow(void* window) noexcept { ownerWindow = window; }
