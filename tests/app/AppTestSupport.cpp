// Helpers for the desktop program's tests.
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace AppTest {

namespace {

// Each branch fills only the fields of its own dialog type; the other fields keep their defaults.
TShownDialog Snapshot(QDialog& Dialog) {
  TShownDialog shown;
  shown.Visible = Dialog.isVisible();
  shown.Title = Dialog.windowTitle();
  shown.Modality = Dialog.windowModality();
  if (auto* files = qobject_cast<QFileDialog*>(&Dialog)) {
    shown.IsFileDialog = true;
    shown.NameFilters = files->nameFilters();
    shown.SelectedNameFilter = files->selectedNameFilter();
    shown.Directory = files->directory().absolutePath();
    shown.SelectedFiles = files->selectedFiles();
    // The name field is looked up by its object name; when there is none, FileNameText stays
    // empty.
    if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      shown.FileNameText = edit->text();
    }
    shown.FileMode = files->fileMode();
    shown.AcceptMode = files->acceptMode();
  }
  if (auto* box = qobject_cast<QMessageBox*>(&Dialog)) {
    shown.IsMessageBox = true;
    shown.Text = box->text();
    shown.TextFormat = box->textFormat();
    shown.Icon = box->icon();
    shown.Buttons = box->standardButtons();
    // A box may have no default or escape button; standardButton maps the one it has back to its
    // enum value.
    shown.DefaultButton =
        box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    shown.EscapeButton =
        box->escapeButton() ? box->standardButton(box->escapeButton()) : QMessageBox::NoButton;
  }
  return shown;
}

} // namespace

TAnswer ChooseFile(const std::filesystem::path& Path) {
  const QString path = QString::fromStdString(Path.string());
  // The path is captured by value, so the answer does not depend on Path outliving the call.
  return [path](QDialog& Dialog) {
    auto* edit = Dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failed ASSERT returns only from this lambda, and ShowModal's later check then rejects the
    // dialog it left up.
    ASSERT_NE(edit, nullptr) << "the file dialog has no file name field";
    // The dialog takes a typed name over the file selected in its list only while the field has
    // the focus, as it does for a user who types.
    Dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

TAnswer CancelFileDialog() {
  return [](QDialog& Dialog) {
    auto* buttons = Dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr) << "the file dialog has no buttons";
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_NE(cancel, nullptr) << "the file dialog has no Cancel button";
    cancel->click();
  };
}

TAnswer Press(QMessageBox::StandardButton Button) {
  return [Button](QDialog& Dialog) {
    auto* box = qobject_cast<QMessageBox*>(&Dialog);
    ASSERT_NE(box, nullptr) << "expected a message box";
    QAbstractButton* button = box->button(Button);
    ASSERT_NE(button, nullptr) << "the message box lacks the button " << Button;
    button->click();
  };
}

TAnswer Key(Qt::Key Key) {
  // The key goes to the dialog itself. Escape, for example, rejects a QDialog.
  return [Key](QDialog& Dialog) { QTest::keyClick(&Dialog, Key); };
}

TAnswer CloseFromFrame() {
  return [](QDialog& Dialog) { Dialog.close(); };
}

TAnswer While(std::function<void()> Check, TAnswer Then) {
  return [Check = std::move(Check), Then = std::move(Then)](QDialog& Dialog) {
    Check();
    Then(Dialog);
  };
}

// The value SetModalRunner returns is kept and handed back to it in the destructor.
TScriptedRunner::TScriptedRunner() : FPrevious(SetModalRunner(this)) {}

TScriptedRunner::~TScriptedRunner() {
  SetModalRunner(FPrevious);
}

TScriptedRunner& TScriptedRunner::Then(TAnswer Answer) {
  FScript.push_back(std::move(Answer));
  return *this;
}

// Answers are used first in, first out, one for each dialog in the order the dialogs come up.
int TScriptedRunner::ShowModal(QDialog& Dialog) {
  TAnswer answer;
  if (FScript.empty()) {
    ADD_FAILURE() << "a dialog \"" << Dialog.windowTitle().toStdString()
                  << "\" came up that the test did not expect";
    // An unexpected dialog still runs its real loop and is rejected, so the test goes on and Shown
    // still records it.
    answer = [](QDialog& Unexpected) { Unexpected.reject(); };
  } else {
    answer = std::move(FScript.front());
    FScript.pop_front();
  }
  // A zero timer with the dialog as context runs once exec's loop is turning. The snapshot is
  // taken before the answer can change or close the dialog.
  QTimer::singleShot(0, &Dialog, [this, &Dialog, answer = std::move(answer)] {
    Shown.push_back(Snapshot(Dialog));
    answer(Dialog);
    // An answer that did not end the dialog (a failed assertion, say) must not leave it hanging.
    if (Dialog.isVisible()) {
      // The recheck comes on a later turn of the loop; a dialog still visible then is rejected so
      // that exec returns.
      QTimer::singleShot(0, &Dialog, [&Dialog] {
        if (Dialog.isVisible()) {
          ADD_FAILURE() << "the answer left the dialog up";
          Dialog.reject();
        }
      });
    }
  });
  // The code under test gets exec's real result, accepted or rejected.
  return Dialog.exec();
}

std::size_t MemoryHeld() {
  // The second field of statm is the resident set in pages. For example, 1000 pages at a 4096-byte
  // page size give 4096000 bytes.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  if (!(statm >> pages >> resident)) {
    return 0;
  }
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::vector<std::filesystem::path> OutputsOf(const std::filesystem::path& Input) {
  std::vector<std::filesystem::path> outputs;
  for (int i = 0; i < 4; ++i) {
    // The suffix is appended to the whole name, so castle.j2l gives castle.j2l.data0 to
    // castle.j2l.data3.
    outputs.emplace_back(Input.string() + ".data" + std::to_string(i));
  }
  return outputs;
}

} // namespace AppTest
