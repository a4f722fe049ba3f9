/*
 * Shows the start window behind the modal main form and hands back its result; a main form already
 * ended after construction is not executed.
 */
#include "import/forms/ostrel.h"

namespace velun::ostrel {

OstrelStart::OstrelStart(Umgebung& umgebung, QWidget* parent) : QWidget(parent), u_(umgebung) {
  setObjectName(QStringLiteral("Ostrel"));
  setWindowTitle(QString::fromUtf8(kFormTitel));
}

FrmMvaus::Ende OstrelStart::Form_Load() {
  show();
  FrmMvaus haupt(u_, this);
  if (haupt.ende() == FrmMvaus::Ende::offen) haupt.exec();
  hide();
  return haupt.ende();
}

}  // namespace velun::ostrel
