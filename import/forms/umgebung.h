// What the import program's forms work with besides the data set: the drive table,
// the program's own folder, the window-and-keys service for the hand-over and
// today's date.
//
// The program folder ("ProgPfad": TCLASSZ, DZS1.TXT and the code table SCHL.DAT /
// SCHL.PNT lie there; Marvo's folder "MV" is looked for beside it) is a drive path
// taken from the settings store:
//
//     [Ostrel]
//     Programmordner=C:\Tavix\Ostrel      (the default)
//
// The program creates it when it is missing.
#pragma once

#include <string>

#include "platform/drives/drives.h"
#include "platform/keysend/keysend.h"
#include "platform/msgbox/msgbox.h"

namespace velun::ostrel {

inline constexpr char kSettingsSection[] = "Ostrel";
inline constexpr char kProgrammordnerEntry[] = "Programmordner";
inline constexpr char kProgrammordnerDefault[] = "C:\\Tavix\\Ostrel";
/// The program's title, used by its messages.
inline constexpr char kProgrammTitel[] = "Ostrel";
/// Title of the student-file application's window, and its import command.
inline constexpr char kPupraFenster[] = "Pupra Zentrale";
inline constexpr char kPupraTasten[] = "%(Zr)";

struct Datum {
  int jahr = 2000;
  int monat = 1;
  int tag = 1;
};

/// Today by the local clock.
Datum heute();

struct Umgebung {
  drives::DriveTable laufwerke;
  /// Drive path of the program's folder, e.g. C:\Tavix\Ostrel. Precondition for
  /// the forms: it lies on a drive of `laufwerke` (the program checks this at its
  /// start).
  std::string programmOrdner = kProgrammordnerDefault;
  /// Activates the student-file application and sends its keys; must outlive the
  /// forms.
  keysend::WindowKeys* tasten = nullptr;
  Datum datum;
};

/// The program folder from the settings store (see the header).
std::string ProgrammordnerAusEinstellungen();

/// The message-box answerer that always asks the current dialog service
/// (platform/desktop), so that a test's scripted answerer is used whenever it is
/// installed.
class AktuelleDialoge final : public msgbox::answerer {
 public:
  msgbox::answer show(const msgbox::message& box) override;
};

}  // namespace velun::ostrel
