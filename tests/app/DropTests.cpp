// Files dropped on the real window on a real X server: the test is the drag source, speaking XDND
// (version 5) to the window of the probe program with xcb, and reads the probe's account of each
// dialog that comes up. Run by Drop.sh, which starts the X server; the probe is the only argument.
#include "tests/app/AppTestSupport.h"
#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace AppTest;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

std::string ProbeProgram;

// How long the test waits for a step of the other side before it calls the step lost.
constexpr std::chrono::seconds StepLimit{30};

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T> TReply<T> Reply(T* Pointer) {
  return TReply<T>(Pointer, &std::free);
}

// What a drag offers: its data types, the text of its text/uri-list and the action it proposes.
struct TOffer {
  std::vector<std::string> Types = {"text/uri-list"};
  std::string UriList;
  std::string Action = "XdndActionCopy";
};

// What the window answered to a drag, as the source saw it.
struct TDropSeen {
  bool Accepted = false;    // XdndStatus took the drag; then it was dropped, else it left
  std::string StatusAction; // the action XdndStatus named
  bool DataAsked = false;   // the window asked for text/uri-list
  bool Finished = false;    // XdndFinished came
  bool FinishedOk = false;  // and said that the drop was taken
  std::string FinishedAction;
};

// A drag source on a connection of its own: it owns XdndSelection while it drags, sends the
// window the XDND messages a file manager sends and answers the window's requests for the data.
class TXdndSource {
public:
  TXdndSource() : FConnection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(FConnection) != 0) {
      return;
    }
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    FWindow = xcb_generate_id(FConnection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, FRoot, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(FConnection);
  }
  TXdndSource(const TXdndSource&) = delete;
  TXdndSource& operator=(const TXdndSource&) = delete;
  ~TXdndSource() { xcb_disconnect(FConnection); }

  bool Connected() const { return xcb_connection_has_error(FConnection) == 0; }

  xcb_atom_t Atom(const std::string& Name) {
    const auto reply = Reply(xcb_intern_atom_reply(
        FConnection,
        xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(Name.size()), Name.c_str()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  std::string AtomName(xcb_atom_t Atom) {
    const auto reply =
        Reply(xcb_get_atom_name_reply(FConnection, xcb_get_atom_name(FConnection, Atom), nullptr));
    if (!reply) {
      return {};
    }
    return {xcb_get_atom_name_name(reply.get()),
            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
  }

  // The point X, Y of Window on the screen.
  std::pair<std::int16_t, std::int16_t> OnScreen(xcb_window_t Window, std::int16_t X,
                                                 std::int16_t Y) {
    const auto reply = Reply(xcb_translate_coordinates_reply(
        FConnection, xcb_translate_coordinates(FConnection, Window, FRoot, X, Y), nullptr));
    return reply ? std::pair{reply->dst_x, reply->dst_y} : std::pair<std::int16_t, std::int16_t>{};
  }

  // The window a source drops on at the point X, Y of the screen: the topmost one there that says
  // it takes XDND, found as a source finds it, from the root down through the window manager's
  // frame.
  xcb_window_t TargetAt(std::int16_t X, std::int16_t Y) {
    xcb_window_t window = FRoot;
    for (int depth = 0; depth < 16; ++depth) {
      const auto reply = Reply(xcb_translate_coordinates_reply(
          FConnection, xcb_translate_coordinates(FConnection, FRoot, window, X, Y), nullptr));
      if (!reply || reply->child == XCB_WINDOW_NONE) {
        return XCB_WINDOW_NONE;
      }
      window = reply->child;
      const auto aware = Reply(xcb_get_property_reply(
          FConnection,
          xcb_get_property(FConnection, 0, window, Atom("XdndAware"), XCB_ATOM_ATOM, 0, 1),
          nullptr));
      if (aware && xcb_get_property_value_length(aware.get()) >= 4) {
        return window;
      }
    }
    return XCB_WINDOW_NONE;
  }

  // Drags Offer onto Target at the point X, Y of the screen and drops it there if the window
  // takes it; otherwise the drag leaves. Returns what the window answered.
  TDropSeen Drop(xcb_window_t Target, std::int16_t X, std::int16_t Y, const TOffer& Offer) {
    TDropSeen seen;
    const std::uint32_t time = ServerTime();
    const xcb_atom_t selection = Atom("XdndSelection");
    xcb_set_selection_owner(FConnection, FWindow, selection, time);
    const auto owner = Reply(xcb_get_selection_owner_reply(
        FConnection, xcb_get_selection_owner(FConnection, selection), nullptr));
    if (!owner || owner->owner != FWindow) {
      ADD_FAILURE() << "the source could not take XdndSelection";
      return seen;
    }

    std::vector<xcb_atom_t> types;
    for (const std::string& type : Offer.Types) {
      types.push_back(Atom(type));
    }
    std::uint32_t enter[5] = {FWindow, 5U << 24, 0, 0, 0};
    if (types.size() > 3) {
      enter[1] |= 1;
      xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FWindow, Atom("XdndTypeList"),
                          XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(types.size()),
                          types.data());
    }
    for (std::size_t i = 0; i < types.size() && i < 3; ++i) {
      enter[2 + i] = types[i];
    }
    Send(Target, "XdndEnter", enter);
    const auto point = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(X)) << 16) |
                       static_cast<std::uint16_t>(Y);
    const std::uint32_t position[5] = {FWindow, 0, point, time, Atom(Offer.Action)};
    Send(Target, "XdndPosition", position);

    bool statusSeen = false;
    Await(Offer, seen, [&](const xcb_client_message_event_t& Message) {
      if (Message.type != Atom("XdndStatus")) {
        return false;
      }
      statusSeen = true;
      seen.Accepted = (Message.data.data32[1] & 1) != 0;
      seen.StatusAction = AtomName(Message.data.data32[4]);
      return true;
    });
    if (!statusSeen) {
      ADD_FAILURE() << "the window did not answer XdndPosition";
      return seen;
    }
    if (!seen.Accepted) {
      const std::uint32_t leave[5] = {FWindow, 0, 0, 0, 0};
      Send(Target, "XdndLeave", leave);
      xcb_flush(FConnection);
      return seen;
    }

    const std::uint32_t drop[5] = {FWindow, 0, time, 0, 0};
    Send(Target, "XdndDrop", drop);
    Await(Offer, seen, [&](const xcb_client_message_event_t& Message) {
      if (Message.type != Atom("XdndFinished")) {
        return false;
      }
      seen.Finished = true;
      seen.FinishedOk = (Message.data.data32[1] & 1) != 0;
      seen.FinishedAction = AtomName(Message.data.data32[2]);
      return true;
    });
    if (!seen.Finished) {
      ADD_FAILURE() << "the window did not send XdndFinished";
    }
    return seen;
  }

private:
  // A timestamp of the server's: the time of a property change on the source's own window.
  std::uint32_t ServerTime() {
    const xcb_atom_t property = Atom("TARNWICK_TEST_TIME");
    xcb_change_property(FConnection, XCB_PROP_MODE_APPEND, FWindow, property, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(FConnection);
    for (;;) {
      const auto event = Reply(xcb_wait_for_event(FConnection));
      if (!event) {
        return XCB_CURRENT_TIME;
      }
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (notify->atom == property) {
          return notify->time;
        }
      }
    }
  }

  void Send(xcb_window_t Target, const char* Type, const std::uint32_t (&Data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = Target;
    message.type = Atom(Type);
    std::memcpy(message.data.data32, Data, sizeof Data);
    xcb_send_event(FConnection, 0, Target, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(FConnection);
  }

  // Handles events until Done takes a client message, answering the window's requests for the
  // data on the way, or until the step limit.
  template <class TDone> void Await(const TOffer& Offer, TDropSeen& Seen, TDone Done) {
    const auto deadline = TClock::now() + StepLimit;
    for (;;) {
      auto event = Reply(xcb_poll_for_event(FConnection));
      if (!event) {
        if (xcb_connection_has_error(FConnection) != 0 || TClock::now() >= deadline) {
          return;
        }
        pollfd descriptor{xcb_get_file_descriptor(FConnection), POLLIN, 0};
        poll(&descriptor, 1, 1000);
        continue;
      }
      const auto type = event->response_type & 0x7f;
      if (type == XCB_CLIENT_MESSAGE &&
          Done(*reinterpret_cast<xcb_client_message_event_t*>(event.get()))) {
        return;
      }
      if (type == XCB_SELECTION_REQUEST) {
        Answer(Offer, Seen, *reinterpret_cast<xcb_selection_request_event_t*>(event.get()));
      }
    }
  }

  // Gives the requestor the offer's text/uri-list, or the list of its types; refuses the rest.
  void Answer(const TOffer& Offer, TDropSeen& Seen, const xcb_selection_request_event_t& Request) {
    xcb_atom_t property = Request.property != XCB_ATOM_NONE ? Request.property : Request.target;
    if (Request.target == Atom("text/uri-list")) {
      Seen.DataAsked = true;
      xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor, property,
                          Request.target, 8, static_cast<std::uint32_t>(Offer.UriList.size()),
                          Offer.UriList.data());
    } else if (Request.target == Atom("TARGETS")) {
      std::vector<xcb_atom_t> targets = {Atom("TARGETS")};
      for (const std::string& type : Offer.Types) {
        targets.push_back(Atom(type));
      }
      xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, Request.requestor, property,
                          XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(targets.size()),
                          targets.data());
    } else {
      property = XCB_ATOM_NONE;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = Request.time;
    notify.requestor = Request.requestor;
    notify.selection = Request.selection;
    notify.target = Request.target;
    notify.property = property;
    xcb_send_event(FConnection, 0, Request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(FConnection);
  }

  xcb_connection_t* FConnection;
  xcb_window_t FRoot = XCB_WINDOW_NONE;
  xcb_window_t FWindow = XCB_WINDOW_NONE;
};

// The probe program running the window, with a pipe to its standard input and one from its
// standard output.
class TProbe {
public:
  TProbe() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "no pipes: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (const int descriptor : {in[0], in[1], out[0], out[1]}) {
      posix_spawn_file_actions_addclose(&actions, descriptor);
    }
    std::vector<char*> arguments = {ProbeProgram.data(), nullptr};
    const int failed =
        posix_spawn(&FPid, ProbeProgram.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FInput = in[1];
    FOutput = out[0];
    if (failed != 0) {
      FPid = -1;
      ADD_FAILURE() << "the probe did not start: " << std::strerror(failed);
    }
  }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  // Closing its input ends the probe; one that does not end is killed.
  ~TProbe() {
    close(FInput);
    if (FPid > 0) {
      const auto deadline = TClock::now() + StepLimit;
      const Child::TChildWatch watch(FPid);
      int status = 0;
      while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (TClock::now() >= deadline) {
          kill(FPid, SIGKILL);
          waitpid(FPid, &status, 0);
          ADD_FAILURE() << "the probe did not end when its input did";
          break;
        }
        watch.Wait(deadline);
      }
    }
    close(FOutput);
  }

  // The next line the probe prints, or "(nothing)" when it prints none within the step limit.
  std::string Line() {
    const auto deadline = TClock::now() + StepLimit;
    for (;;) {
      const auto end = FBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        return line;
      }
      if (TClock::now() >= deadline) {
        return "(nothing)";
      }
      pollfd descriptor{FOutput, POLLIN, 0};
      if (poll(&descriptor, 1, 1000) <= 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t count = read(FOutput, chunk, sizeof chunk);
      if (count <= 0) {
        return "(the probe ended)";
      }
      FBuffer.append(chunk, static_cast<std::size_t>(count));
    }
  }

  void Say(const std::string& Word) {
    const std::string line = Word + '\n';
    ASSERT_EQ(write(FInput, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  std::string FBuffer;
};

std::string FileUri(const fs::path& Path, const std::string& Host = "") {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string uri = "file://" + Host;
  for (const unsigned char c : Path.string()) {
    if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += Hex[c >> 4];
      uri += Hex[c & 15];
    }
  }
  return uri;
}

// A text/uri-list of the URIs, with the line ends the format asks for.
std::string UriList(const std::vector<std::string>& Uris) {
  std::string list;
  for (const std::string& uri : Uris) {
    list += uri + "\r\n";
  }
  return list;
}

bool HasOutputs(const fs::path& Input) {
  for (const auto& output : OutputsOf(Input)) {
    if (fs::exists(output)) {
      return true;
    }
  }
  return false;
}

class DroppedOnTheWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Source.Connected()) << "no X display";
    const std::string line = Probe.Line();
    ASSERT_EQ(line.rfind("window: ", 0), 0U) << line;
    Window = static_cast<xcb_window_t>(std::stoul(line.substr(8)));
    // Over the button, which covers most of the window: the window takes what is dropped on it.
    std::tie(X, Y) = Source.OnScreen(Window, 196, 20);
    ASSERT_EQ(Source.TargetAt(X, Y), Window) << "the window does not take XDND drops";
  }

  // Presses OK in the box that is up and waits until it has gone.
  void PressOk(const char* Case) {
    Probe.Say("ok");
    EXPECT_EQ(Probe.Line(), "closed") << Case;
  }

  // Has the probe save a picture of the screen as NAME.png in TARNWICK_SCREENSHOTS, when that is
  // set.
  void Screenshot(const std::string& Name) {
    const char* folder = std::getenv("TARNWICK_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') {
      return;
    }
    fs::create_directories(folder);
    Probe.Say("shot " + (fs::absolute(folder) / (Name + ".png")).string());
    EXPECT_EQ(Probe.Line(), "saved");
  }

  // Clicks the button and checks where the dialog starts; cancels it and dismisses the box.
  void ExpectDialogStart(const fs::path& Folder, const fs::path& Selected, const char* Case) {
    Probe.Say("click");
    EXPECT_EQ(Probe.Line(), "dialog: " + Folder.string()) << Case;
    EXPECT_EQ(Probe.Line(), "selected: " + Selected.string()) << Case;
    Probe.Say("cancel");
    EXPECT_EQ(Probe.Line(), "closed") << Case;
    EXPECT_EQ(Probe.Line(), "box: ") << Case;
    EXPECT_EQ(Probe.Line(), "text: No File selected...") << Case;
    PressOk(Case);
  }

  Fixtures::TScratchDir Scratch;
  TXdndSource Source;
  TProbe Probe;
  xcb_window_t Window = XCB_WINDOW_NONE;
  std::int16_t X = 0;
  std::int16_t Y = 0;
};

std::vector<Fixtures::TBytes> Streams() {
  return {Fixtures::LevelLikeBytes(5000, 1),
          Fixtures::LevelLikeBytes(300, 2),
          {},
          Fixtures::LevelLikeBytes(70000, 4)};
}

TEST_F(DroppedOnTheWindow, UnpacksOneFileAsTheDialogDoesAndRefusesAnythingElse) {
  const auto levels = Scratch / "levels folder";
  fs::create_directory(levels);
  const auto castle = levels / "castle #1.j2l";
  const auto tiles = levels / "tiles.j2t";
  const auto odd = levels / "notes.j2l";
  const auto corrupt = levels / "corrupt.j2l";
  const auto streams = Streams();
  Fixtures::WriteFile(castle, Fixtures::Level(streams));
  Fixtures::WriteFile(tiles, Fixtures::Level(streams, "TILE"));
  Fixtures::WriteFile(odd, Fixtures::Level(streams, "levl"));
  Fixtures::WriteFile(corrupt, Fixtures::Container({{{0x12, 0x34, 0x56, 0x78}, 4, 4}}));

  const std::string reportTail =
      "\\r\\rPress OK to ignore and risk data corruption.\\rPress Cancel to kill the program.";
  const struct {
    const char* Name;
    std::vector<std::string> Uris;
    std::vector<std::string> Box; // the lines of the box that comes up
    const fs::path* Unpacked;     // the file whose streams are written, or null
    const fs::path* Preselected;  // the file the next dialog starts with
  } cases[] = {
      {"a level",
       {FileUri(castle)},
       {"box: ", "text: Unpacked your Level successfully"},
       &castle,
       &castle},
      {"a file that is not a JJ2 file",
       {FileUri(odd)},
       {"box: ", "text: Something failed... I forgot what :D"},
       nullptr,
       &odd},
      {"two files",
       {FileUri(tiles), FileUri(castle)},
       {"box: ", "text: Drop one file at a time"},
       nullptr,
       &odd},
      {"a URL that is not a file",
       {"https://example.com/tiles.j2t"},
       {"box: ", "text: Drop one file at a time"},
       nullptr,
       &odd},
      {"a file on another machine",
       {FileUri(tiles, "elsewhere.example")},
       {"box: ", "text: Drop one file at a time"},
       nullptr,
       &odd},
      {"a folder", {FileUri(levels)}, {"box: ", "text: Drop one file at a time"}, nullptr, &odd},
      {"nothing", {}, {"box: ", "text: Drop one file at a time"}, nullptr, &odd},
      {"a corrupt level",
       {FileUri(corrupt)},
       {"box: TarnwickDropProbe", "text: Data error." + reportTail},
       nullptr,
       &corrupt},
      {"a tileset named through localhost",
       {FileUri(tiles, "localhost")},
       {"box: ", "text: Unpacked your Level successfully"},
       &tiles,
       &tiles},
  };
  for (const auto& c : cases) {
    fs::remove(castle.string() + ".data0");
    const TDropSeen seen = Source.Drop(Window, X, Y, {.UriList = UriList(c.Uris)});
    EXPECT_TRUE(seen.Accepted) << c.Name;
    EXPECT_EQ(seen.StatusAction, "XdndActionCopy") << c.Name;
    EXPECT_TRUE(seen.DataAsked) << c.Name;
    EXPECT_TRUE(seen.FinishedOk) << c.Name << ": the drop was answered before its box came up";
    for (const std::string& line : c.Box) {
      EXPECT_EQ(Probe.Line(), line) << c.Name;
    }
    if (c.Unpacked != nullptr) {
      for (std::size_t i = 0; i < 4; ++i) {
        const auto output = OutputsOf(*c.Unpacked)[i];
        ASSERT_TRUE(fs::is_regular_file(output)) << c.Name << ": " << output;
        EXPECT_EQ(Fixtures::ReadFile(output), streams[i]) << c.Name << ": " << output;
      }
      if (c.Unpacked == &castle) {
        Screenshot("drop-box");
      }
    }
    for (const fs::path* input : {&castle, &tiles, &odd, &corrupt}) {
      if (input != c.Unpacked && input != &castle) {
        EXPECT_FALSE(HasOutputs(*input)) << c.Name << ": " << *input << " was unpacked";
      }
    }
    if (c.Unpacked != &castle) {
      EXPECT_FALSE(fs::exists(castle.string() + ".data0")) << c.Name << ": the level was unpacked";
    }
    PressOk(c.Name);
    if (c.Unpacked == &castle) {
      Screenshot("drop-after");
    }
    ExpectDialogStart(levels, *c.Preselected, c.Name);
  }
}

TEST_F(DroppedOnTheWindow, IsRefusedWhileABoxIsUpAndWhenOnlyAMoveIsOffered) {
  const auto castle = Scratch / "castle.j2l";
  const auto tiles = Scratch / "tiles.j2t";
  Fixtures::WriteFile(castle, Fixtures::Level(Streams()));
  Fixtures::WriteFile(tiles, Fixtures::Level(Streams(), "TILE"));

  // A source that would delete the file once it has been moved is never told that it was.
  const TDropSeen moved =
      Source.Drop(Window, X, Y, {.UriList = UriList({FileUri(tiles)}), .Action = "XdndActionMove"});
  EXPECT_FALSE(moved.Accepted);
  EXPECT_FALSE(moved.DataAsked);

  EXPECT_TRUE(Source.Drop(Window, X, Y, {.UriList = UriList({FileUri(castle)})}).Accepted);
  EXPECT_EQ(Probe.Line(), "box: ");
  EXPECT_EQ(Probe.Line(), "text: Unpacked your Level successfully");
  const TDropSeen duringBox = Source.Drop(Window, X, Y, {.UriList = UriList({FileUri(tiles)})});
  EXPECT_FALSE(duringBox.Accepted) << "a drop was taken while the box was up";
  EXPECT_FALSE(duringBox.DataAsked);
  PressOk("the level's box");

  // Nothing came of the refused drops: the next line is the dialog's, which starts at the level.
  ExpectDialogStart(Scratch.Path(), castle, "after the refused drops");
  EXPECT_FALSE(HasOutputs(tiles));
}

} // namespace

int main(int Argc, char** Argv) {
  ::testing::InitGoogleTest(&Argc, Argv);
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s PROBE\n", Argv[0]);
    return 2;
  }
  ProbeProgram = Argv[1];
  return RUN_ALL_TESTS();
}
