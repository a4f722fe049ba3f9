// The export program's start form "Daten an externes Programm": an empty window,
// centred on the screen, that opens the main form (erzdzs1.h) modally.
#pragma once

#include <QWidget>

#include "export/app/erzdzs1.h"

namespace velun::ostrin {

class Ostrin : public QWidget {
 public:
  explicit Ostrin(QWidget* parent = nullptr);
  /// Shows the start form and the main form; returns whether the program ends
  /// (false: the main form was closed with its close box; the start window stays).
  bool Form_Load(Umgebung umgebung);
};

/// The program's folder with the program's file name: its folder.
std::filesystem::path programmOrdner(const char* argv0);

}  // namespace velun::ostrin
