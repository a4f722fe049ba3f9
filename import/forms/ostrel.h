// The start form "Daten aus externem Zeugnisprogramm": shown while the main form
// (frmmvaus.h) runs modally; the program ends when the main form is gone.
#pragma once

#include <QWidget>

#include "import/forms/frmmvaus.h"
#include "import/forms/umgebung.h"

namespace velun::ostrel {

class OstrelStart : public QWidget {
 public:
  /// Precondition: `umgebung` outlives the form.
  explicit OstrelStart(Umgebung& umgebung, QWidget* parent = nullptr);
  /// Shows the start form and the main form modally; returns how the main form
  /// ended.
  FrmMvaus::Ende Form_Load();

 private:
  Umgebung& u_;
};

}  // namespace velun::ostrel
