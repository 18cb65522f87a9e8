// The main window and the unpack command.
#include "app/tarnwickUnit1.h"

#include "app/Application.h"
#include "jj2/Unpack.h"

#include <QFile>

#include <memory>

TForm1* Form1 = nullptr;

namespace {

constexpr const char* NoFileSelectedText = "No File selected...";
constexpr const char* UnpackedText = "Unpacked your Level successfully";
constexpr const char* NotUnpackedText = "Something failed... I forgot what :D";

} // namespace

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
  setWindowTitle(QStringLiteral("Tarnwick"));
  move(FormLeft, FormTop);
  resize(FormClientWidth, FormClientHeight);

  // No layout: the button keeps its place and size whatever the size of the window.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the window, its Qt parent, owns it
  Button1 = new QPushButton(QStringLiteral("Unpack JJ2 Level / Tileset"), this);
  Button1->setGeometry(8, 8, 376, 25);
  Button1->setAutoDefault(false);
  Button1->setDefault(false);

  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the window, its Qt parent, owns it
  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->Filter = QStringLiteral("JJ2 Levels / Tilesets|*.j2l; *.j2t");

  ConnectEvent(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TForm1::Button1Click(QObject* Sender) {
  static_cast<void>(Sender);
  if (!OpenDialog1->Execute()) {
    ShowMessage(this, QString::fromUtf8(NoFileSelectedText));
    return;
  }
  if (OpenDialog1->FileName.isEmpty()) {
    ShowMessage(this, QString::fromUtf8(NoFileSelectedText));
    return;
  }

  // Released when the run ends, after its message has been dismissed or as an exception leaves.
  const auto file = std::make_unique<TJJ2File>();
  if (UnpackJJ2File(*file, QFile::encodeName(OpenDialog1->FileName).toStdString())) {
    ShowMessage(this, QString::fromUtf8(UnpackedText));
  } else {
    ShowMessage(this, QString::fromUtf8(NotUnpackedText));
  }
}
