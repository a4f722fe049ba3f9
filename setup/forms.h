// Showing the installer's forms modally.
//
// A modal form returns control when it hides itself; its answer is read from the
// Tags of its hidden labels. The program shows forms with Qt (QtFormRunner); tests
// put a runner in its place that works the form's controls by their names.
#pragma once

class QDialog;

namespace velun::setup {

class FormRunner {
 public:
  virtual ~FormRunner() = default;
  // Shows `form` modally; returns when it is hidden.
  virtual void zeigeModal(QDialog& form) = 0;
};

class QtFormRunner final : public FormRunner {
 public:
  void zeigeModal(QDialog& form) override;
};

}  // namespace velun::setup
