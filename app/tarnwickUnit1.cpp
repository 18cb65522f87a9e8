// The main window and the unpack command.
#include "app/tarnwickUnit1.h"

#include "app/Application.h"
#include "jj2/Unpack.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>

#include <memory>

TForm1* Form1 = nullptr;

namespace {

constexpr const char* NoFileSelectedText = "No File selected...";
constexpr const char* UnpackedText = "Unpacked your Level successfully";
constexpr const char* NotUnpackedText = "Something failed... I forgot what :D";
constexpr const char* DropOneFileText = "Drop one file at a time";

// The path of the one local file that Urls name, or empty when they name several, none, a folder
// or anything that is not a local file. A file URL may name this machine as "localhost".
QString DroppedFile(const QList<QUrl>& Urls) {
  if (Urls.size() != 1) {
    return {};
  }
  QUrl url = Urls.front();
  if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
    return {};
  }
  url.setHost(QString());
  QString path = url.toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) {
    return {};
  }
  return path;
}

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
  setAcceptDrops(true);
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
  UnpackChosenFile();
}

void TForm1::FormDropFiles(const QList<QUrl>& Urls) {
  const QString path = DroppedFile(Urls);
  if (path.isEmpty()) {
    ShowMessage(this, QString::fromUtf8(DropOneFileText));
    return;
  }
  OpenDialog1->Choose(path);
  UnpackChosenFile();
}

void TForm1::UnpackChosenFile() {
  // Released when the run ends, after its message has been dismissed or as an exception leaves.
  const auto file = std::make_unique<TJJ2File>();
  if (UnpackJJ2File(*file, QFile::encodeName(OpenDialog1->FileName).toStdString())) {
    ShowMessage(this, QString::fromUtf8(UnpackedText));
  } else {
    ShowMessage(this, QString::fromUtf8(NotUnpackedText));
  }
}

bool TForm1::TakesDrop(const QDropEvent& Event) const {
  // Qt refuses drags to a window that a modal dialog blocks; the window does not rely on it.
  return !FDropPending && QApplication::activeModalWidget() == nullptr &&
         Event.possibleActions().testFlag(Qt::CopyAction);
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
  dragMoveEvent(Event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* Event) {
  if (TakesDrop(*Event)) {
    Event->setDropAction(Qt::CopyAction);
    Event->accept();
  } else {
    Event->ignore();
  }
}

void TForm1::dropEvent(QDropEvent* Event) {
  if (!TakesDrop(*Event)) {
    Event->ignore();
    return;
  }
  // The data is the source's only during the drop: the URLs are read now.
  const QList<QUrl> urls = Event->mimeData()->urls();
  Event->setDropAction(Qt::CopyAction);
  Event->accept();
  FDropPending = true;
  QTimer::singleShot(0, this, [this, urls] {
    Dispatch([this, &urls] { FormDropFiles(urls); });
    FDropPending = false;
  });
}
