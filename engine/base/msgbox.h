// The driver's message box and the sixteen message routines of the engine.
//
// The driver runs inside other programs and has no screen of its own to ask on, so
// every box goes to the message-box sink (platform/msgsink; the box is the shared
// description of platform/msgbox): it never blocks, records the box as the last
// message, writes one log line when logging is on and answers the box's default
// button. The engine therefore reads the default answer of every question: Yes for
// the Yes/No kinds, No for the kinds whose default button is No.
//
// Message texts follow the engine's conventions: a CR not followed by LF becomes
// CR LF, and "//" is a line break (CR LF). Title and text reach the sink in Windows
// ANSI (cp1252).
//
// Kinds: 0 OK, 1 Yes/No, 2 Yes/No with No as the default button. The cancel flag adds
// a Cancel button (OK/Cancel, Yes/No/Cancel).
//
// The sixteen routines all use the title text 31000 ("VELUN"):
//   by number            by text                  kind, icon, cancel
//   msgOk                msgOkText                OK, none, no
//   msgYesNo             msgYesNoText             Yes/No, none, no
//   msgNoYes             msgNoYesText             Yes/No default No, none, no
//   msgOkIcon            msgOkIconText            OK, information, no
//   msgYesNoIcon         msgYesNoIconText         Yes/No, question, no
//   msgNoYesIcon         msgNoYesIconText         Yes/No default No, question, no
//   msgYesNoCancelIcon   msgYesNoCancelIconText   Yes/No/Cancel, question, yes
//   msgNoYesCancelIcon   msgNoYesCancelIconText   Yes/No/Cancel default No, question, yes
//
// Button captions: the box can carry the localisation's words for its buttons
// (msgBoxInitDialog: OK, Yes, No and Cancel from the localisation items 9, 7, 8 and
// 10, in Windows ANSI; while no language is loaded the built-in "OK", "&Yes", "&No",
// "Cancel"). msgBox puts them on every box while the caption hook is installed
// (setMsgBoxCaptionHook). Nothing in the driver installs it, so its boxes keep the
// buttons' own captions; the sink records whatever captions a box carries.
//
// Not thread-safe: the last-box-cancelled flag and the hook are process-wide; the
// driver serialises its calls (driverlock.h).
#pragma once

#include "engine/base/errors.h"
#include "engine/base/shortstr.h"
#include "platform/msgbox/msgbox.h"

inline constexpr int msgKindOk = 0;
inline constexpr int msgKindYesNo = 1;
inline constexpr int msgKindNoYes = 2;

// What a box shows beside its kind's buttons.
struct msgBoxLook {
  bool icon = false;  // information (OK) or question (Yes/No)
  bool beep = false;
  bool cancel = false;  // a Cancel button as well
};

// Shows one box: the text of n (errorText, the override winning when not empty).
// True when the answer was Yes. Answer Cancel sets the last-box-cancelled flag, which
// every box clears first. Never throws (it is used on the way out of destructors).
bool msgBox(int kind, const shortstr& title, errnum n, const shortstr* override,
            msgBoxLook look) noexcept;

// Whether the last box was answered with Cancel.
bool lastBoxCancelled() noexcept;

// Sets the captions of the OK, Yes, No and Cancel buttons of the box from the
// localisation (header comment). Raises out-of-memory like every text operation.
void msgBoxInitDialog(velun::msgbox::message& box);
// Installs (true) or removes the caption hook; removed at load.
void setMsgBoxCaptionHook(bool installed) noexcept;
bool msgBoxCaptionHook() noexcept;

// The owner window of the driver's dialogs (`mainWindow`), set by the data-source
// setup and logon dialogs; null until one has run. Message boxes go to the sink and
// do not use it.
void* mainWindow() noexcept;
void setMainWindow(void* window) noexcept;

bool msgOk(errnum n, bool beep = false) noexcept;
bool msgYesNo(errnum n, bool beep = false) noexcept;
bool msgNoYes(errnum n, bool beep = false) noexcept;
bool msgOkIcon(errnum n, bool beep = false) noexcept;
bool msgYesNoIcon(errnum n, bool beep = false) noexcept;
bool msgNoYesIcon(errnum n, bool beep = false) noexcept;
bool msgYesNoCancelIcon(errnum n, bool beep = false) noexcept;
bool msgNoYesCancelIcon(errnum n, bool beep = false) noexcept;

bool msgOkText(const shortstr& text, bool beep = false) noexcept;
bool msgYesNoText(const shortstr& text, bool beep = false) noexcept;
bool msgNoYesText(const shortstr& text, bool beep = false) noexcept;
bool msgOkIconText(const shortstr& text, bool beep = false) noexcept;
bool msgYesNoIconText(const shortstr& text, bool beep = false) noexcept;
bool msgNoYesIconText(const shortstr& text, bool beep = false) noexcept;
bool msgYesNoCancelIconText(const shortstr& text, bool beep = false) noexcept;
bool msgNoYesCancelIconText(const shortstr& text, bool beep = false) noexcept;
