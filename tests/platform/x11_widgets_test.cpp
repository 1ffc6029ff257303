// The X11 editor's own widgets under a private X server, worked by XTest as a hand would:
// the menu (submenu, greyed item, an unmatched end; its structure against MenuModel's for a
// table of flag sequences), the OK/Cancel box, the text entry (typing,
// a second entry, closing the editor with one open) and the file dialog's chooser program.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/XClient.h"
#include "common/Xvfb.h"
#include "gui/support/FakeController.h"
#include "os/FdWatcher.h"
#include "os/ManualRunLoop.h"
#include "platform/MenuModel.h"
#include "platform/editor/X11EditorView.h"
#include "sdk/gui/TimerManager.h"
#include "sdk/mp_api.h"

namespace {

namespace fs = std::filesystem;
using kx::platform::X11EditorView;

// X keysyms for XClient::key; the tests pass plain characters such as '4' as their own code.
constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kEscape = 0xff1b;

// Calls the view's handler when its connection is readable, when the test turns it.
class TestWatcher final : public kx::os::FdWatcher {
public:
    bool watch(int fd, std::function<void()> onReadable) override
    {
        // One descriptor at a time: a second watch would replace the first.
        fd_ = fd;
        callback_ = std::move(onReadable);
        return true;
    }
    void unwatch(int) override
    {
        // The -1 is what ends pump's loop and what makes watching() false.
        fd_ = -1;
        callback_ = nullptr;
    }
    void pump()
    {
        // Returns after three polls in a row with nothing to read, about 90 ms of quiet. Each
        // handled event starts the count again, so events that follow from it are taken in too.
        // The descriptor is tested every round because the callback may unwatch it.
        for (int idle = 0; idle < 3 && fd_ >= 0;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30) > 0 && callback_) {
                callback_();
                idle = 0;
            } else {
                ++idle;
            }
        }
    }
    bool watching() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::function<void()> callback_;
};

// Counts nothing: lives on the test's stack.
struct Completion final : kxmp_gui::ICompletionCallback {
    int32_t queryInterface(const kxmp::MpGuid&, void**) override { return kxmp::MP_NOSUPPORT; }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t OnComplete(int32_t r) override
    {
        // A list rather than a single value, so a test can tell no completion from one, and one
        // from two.
        results.push_back(r);
        return kxmp::MP_OK;
    }
    std::vector<int32_t> results;
};

// Gives each test an editor view inside a host window that a separate X client owns. The view's
// connection is read through watcher_, so outside a modal call nothing typed or clicked reaches
// the view until the test pumps.
class X11Widgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without an X server the tests are skipped, not failed. TearDown still runs after a skip,
        // with client_ and view_ null and host_ 0.
        if (!kxtest::Xvfb::start())
            GTEST_SKIP() << kxtest::Xvfb::why();
        client_ = std::make_unique<kxtest::XClient>();
        ASSERT_TRUE(client_->ok());
        host_ = client_->hostWindow(20, 30, 400, 300);
        kx::platform::EditorView::Options options;
        options.layout = [] { return std::string(R"({"gui": {"width": 400, "height": 300}})"); };
        options.timers = &timers_;
        std::string error;
        view_ = X11EditorView::create(host_, &controller_, std::move(options), &watcher_, error);
        ASSERT_TRUE(view_) << error;
        // Handles the events of the view's own creation before the test body begins.
        watcher_.pump();
    }
    void TearDown() override
    {
        // The view's window is a child of the host window, so the view goes first, while its
        // parent still exists.
        view_.reset();
        if (client_ && host_ != 0)
            client_->destroy(host_);
    }
    kxmp_gui::IMpGraphicsHost& host() { return view_->editor().frame(); }

    // Runs `modal` (which returns when the hand is done) while another thread is the hand.
    static void withHand(const std::function<void(kxtest::XClient&)>& hand, const std::function<void()>& modal)
    {
        // The hand has its own X connection, made and dropped inside its thread, because client_
        // belongs to the test's thread. It may start before the modal call has opened anything, so
        // each hand begins by waiting for a popup.
        std::thread user([&] {
            kxtest::XClient c;
            hand(c);
        });
        modal();
        // The thread holds references to this call's arguments, so it must end before the call
        // returns.
        user.join();
    }

    std::unique_ptr<kxtest::XClient> client_;
    xcb_window_t host_ = 0;
    kx::os::ManualRunLoop loop_;
    kx_sdk_timers::TimerManager timers_{&loop_};
    kxtest::FakeController controller_;
    TestWatcher watcher_;
    // Declared last and so destroyed first: it was given pointers to timers_, controller_ and
    // watcher_.
    std::unique_ptr<X11EditorView> view_;
};

// Takes screen coordinates, so callers add the popup's own x and y. The pointer moves first
// because a press lands wherever the pointer is.
void click(kxtest::XClient& hand, int x, int y)
{
    hand.moveTo(static_cast<int16_t>(x), static_cast<int16_t>(y));
    hand.press(1);
    hand.release(1);
}

// The menu's ShowAsync returns only when the menu has closed, so the clicks come from the hand's
// thread and the results can be read straight after.
TEST_F(X11Widgets, MenuChoosesInASubmenuAndSkipsGreyedItems)
{
    kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> menu;
    KxmpDrawing_API::MP1_RECT at{10, 10, 20, 20};
    ASSERT_EQ(host().createPlatformMenu(&at, menu.put()), kxmp::MP_OK);
    // An end without its begin first: the root menu stays.
    menu->AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    menu->AddItem("A", 10, 0);
    menu->AddItem("", 0, kxmp_gui::MP_PLATFORM_MENU_SEPARATOR);
    menu->AddItem("B", 20, kxmp_gui::MP_PLATFORM_MENU_TICKED);
    menu->AddItem("Sub", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN);
    menu->AddItem("C", 30, 0);
    menu->AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    menu->AddItem("D", 40, kxmp_gui::MP_PLATFORM_MENU_GRAYED);

    // Root rows from the top: A 1-23, separator 23-32, B 32-54, Sub 54-76, D 76-98.
    Completion done;
    withHand(
        [](kxtest::XClient& hand) {
            const xcb_window_t root = hand.waitForPopups(1);
            const auto g = hand.geometry(root);
            // 87 is the middle of D's row, 76 to 98. The menu must stay open after this click, or
            // the wait for two popups below would find no submenu.
            click(hand, g.x + 30, g.y + 87); // D: greyed, nothing happens
            // Resting on the middle of Sub's row, 54 to 76, opens the submenu without a click.
            hand.moveTo(static_cast<int16_t>(g.x + 30), static_cast<int16_t>(g.y + 65));
            const auto s = hand.geometry(hand.waitForPopups(2));
            EXPECT_GT(s.x, g.x) << "the submenu opens to the right";
            click(hand, s.x + 20, s.y + 12); // C
        },
        [&] { EXPECT_EQ(menu->ShowAsync(&done), kxmp::MP_OK); });
    // Exactly one completion: the click on D added none. The result 0 only says that something was
    // chosen; the id comes from GetSelectedId.
    EXPECT_EQ(done.results, std::vector<int32_t>{0});
    EXPECT_EQ(menu->GetSelectedId(), 30);
    EXPECT_TRUE(client_->waitForNoPopups());

    // Dismissed (Escape, a press outside): no completion.
    for (const bool outside : {false, true}) {
        // A fresh callback each round, since done already holds the first choice. The same menu
        // object is shown again.
        Completion none;
        withHand(
            [outside](kxtest::XClient& hand) {
                hand.waitForPopups(1);
                if (outside)
                    click(hand, 900, 700);
                else
                    hand.key(kEscape);
            },
            [&] { menu->ShowAsync(&none); });
        EXPECT_TRUE(none.results.empty()) << (outside ? "outside" : "Escape");
    }
}

// One structure for every menu: what MenuModel builds from a sequence of AddItem calls is what
// the drawn menu shows, item for item. Rows from a level's top: items 22 pixels tall, separators
// 9, from y = 1.
TEST_F(X11Widgets, MenuFlagSequencesGiveOneTree)
{
    constexpr int32_t kBegin = kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN, kEnd = kxmp_gui::MP_PLATFORM_SUB_MENU_END;
    struct Add {
        const char* text;
        int32_t id;
        int32_t flags;
    };
    // Hover the rows at these heights, one a level, and click the last; the id chosen.
    struct Pick {
        std::vector<int> rows;
        int32_t id;
    };
    // The tree is in describe()'s form: the id after an equals sign, a submenu's items in
    // brackets, a dash for a separator.
    struct Case {
        const char* name;
        std::vector<Add> adds;
        const char* tree;
        std::vector<Pick> picks;
    };
    // The heights are the middles of rows: 12 the first item, 34 the second, 56 the third. 43 is
    // the item after one item and one separator, from 32 to 54.
    const std::vector<Case> cases = {
        {"both submenu flags: an empty submenu, then back out",
         {{"A", 1, 0}, {"E", 0, kBegin | kEnd}, {"B", 2, 0}},
         "A=1 E[] B=2",
         {{{56}, 2}}},
        {"nested submenus, an unmatched end first",
         {{"", 0, kEnd}, {"S1", 0, kBegin}, {"S2", 0, kBegin}, {"C", 3, 0}, {"", 0, kEnd}, {"D", 4, 0},
          {"", 0, kEnd}, {"F", 5, kxmp_gui::MP_PLATFORM_MENU_TICKED}},
         "S1[S2[C=3] D=4] F=5(ticked)",
         {{{12, 12, 12}, 3}, {{12, 34}, 4}, {{34}, 5}}},
        {"a separator ignores the submenu flags",
         {{"A", 1, 0}, {"x", 0, kxmp_gui::MP_PLATFORM_MENU_SEPARATOR | kBegin}, {"B", 2, 0}},
         "A=1 - B=2",
         {{{43}, 2}}},
    };
    for (const Case& c : cases) {
        // The model and the drawn menu get the same calls. The tree checks the first and the picks
        // check the second, so a difference in how either reads the flags shows up.
        kx::platform::MenuModel model;
        for (const Add& a : c.adds)
            model.AddItem(a.text, a.id, a.flags);
        EXPECT_EQ(model.describe(), c.tree) << c.name;

        for (const Pick& pick : c.picks) {
            kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> menu;
            KxmpDrawing_API::MP1_RECT at{10, 10, 20, 20};
            ASSERT_EQ(host().createPlatformMenu(&at, menu.put()), kxmp::MP_OK);
            for (const Add& a : c.adds)
                menu->AddItem(a.text, a.id, a.flags);
            Completion done;
            withHand(
                [&pick](kxtest::XClient& hand) {
                    // Resting on a row opens the next level, which the next round waits for. For
                    // the rows 12 and 34 the pointer rests on S1, then on D in the second popup,
                    // and only D is clicked.
                    for (size_t level = 0; level < pick.rows.size(); ++level) {
                        const auto g = hand.geometry(hand.waitForPopups(level + 1));
                        hand.moveTo(static_cast<int16_t>(g.x + 20), static_cast<int16_t>(g.y + pick.rows[level]));
                    }
                    hand.press(1);
                    hand.release(1);
                    // A click that chose nothing leaves the menu open: Escape ends it.
                    for (int i = 0; i < 20 && !hand.popups().empty(); ++i) {
                        // The pause comes first, so a menu that did choose has time to close
                        // before an Escape is sent. Without this loop a wrong height would leave
                        // the modal call waiting; with it the checks below fail instead.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        if (!hand.popups().empty())
                            hand.key(kEscape);
                    }
                },
                [&] { menu->ShowAsync(&done); });
            EXPECT_EQ(done.results, std::vector<int32_t>{0}) << c.name;
            EXPECT_EQ(menu->GetSelectedId(), pick.id) << c.name;
            EXPECT_TRUE(client_->waitForNoPopups());
        }
    }
}

// Return answers as the OK button does, with 0, and Escape as Cancel does, with -3. Each way gets
// a new dialog and must complete exactly once.
TEST_F(X11Widgets, OkCancelBoxAnswersByKeyAndButton)
{
    struct Case {
        const char* how;
        int32_t result;
    };
    for (const Case& c : {Case{"Return", 0}, Case{"Escape", -3}, Case{"OK", 0}, Case{"Cancel", -3}}) {
        kxmp::MpPtr<kxmp_gui::IMpOkCancelDialog> dialog;
        ASSERT_EQ(host().createOkCancelDialog(0, dialog.put()), kxmp::MP_OK);
        dialog->SetTitle("Replace");
        dialog->SetText("Replace the preset?");
        Completion done;
        // A std::string, because comparing the char pointer with a literal would compare
        // addresses.
        const std::string how = c.how;
        withHand(
            [&how](kxtest::XClient& hand) {
                // The buttons are found from the bottom right corner, so the clicks don't depend
                // on how wide the text makes the box.
                const auto g = hand.geometry(hand.waitForPopups(1));
                if (how == "Return")
                    hand.key(kReturn);
                else if (how == "Escape")
                    hand.key(kEscape);
                else if (how == "OK") // buttons along the bottom right: Cancel, OK
                    click(hand, g.x + g.width - 50, g.y + g.height - 25);
                else
                    click(hand, g.x + g.width - 150, g.y + g.height - 25);
            },
            [&] { dialog->ShowAsync(&done); });
        EXPECT_EQ(done.results, std::vector<int32_t>{c.result}) << c.how;
    }
}

std::string textOf(kxmp_gui::IMpPlatformText& entry)
{
    kxmp_sdk::MpString text;
    entry.GetText(&text);
    return text.str();
}

// Unlike the menu and the box, an entry's ShowAsync returns while the entry is open. No second
// thread is needed: client_ types and the test pumps the watcher to deliver the keys.
TEST_F(X11Widgets, TextEntryTakesTypingAndOneEntryAtATime)
{
    KxmpDrawing_API::MP1_RECT at{40, 40, 160, 60};
    kxmp::MpPtr<kxmp_gui::IMpPlatformText> first;
    ASSERT_EQ(host().createPlatformTextEdit(&at, first.put()), kxmp::MP_OK);
    first->SetText("1");
    Completion firstDone;
    EXPECT_EQ(first->ShowAsync(&firstDone), kxmp::MP_OK);
    EXPECT_TRUE(firstDone.results.empty()) << "an entry returns at once";
    ASSERT_NE(client_->waitForPopups(1), 0u);
    // The text starts as "1" and grows to "14" and "142"; the third key takes the 2 away again and
    // the 7 makes "147". Typing therefore goes after the text that was set.
    for (uint32_t key : {uint32_t{'4'}, uint32_t{'2'}, uint32_t{0xff08}, uint32_t{'7'}})
        client_->key(key);
    watcher_.pump();
    EXPECT_EQ(textOf(*first), "147");

    // A second entry completes the first with what was typed.
    kxmp::MpPtr<kxmp_gui::IMpPlatformText> second;
    ASSERT_EQ(host().createPlatformTextEdit(&at, second.put()), kxmp::MP_OK);
    Completion secondDone;
    second->ShowAsync(&secondDone);
    // There was no pump since the second ShowAsync, so the first entry was completed inside that
    // call.
    EXPECT_EQ(firstDone.results, std::vector<int32_t>{0});
    EXPECT_NE(client_->waitForPopups(1), 0u);
    EXPECT_EQ(client_->popups().size(), 1u);
    client_->key('x');
    client_->key(kReturn);
    watcher_.pump();
    EXPECT_EQ(secondDone.results, std::vector<int32_t>{0});
    EXPECT_EQ(textOf(*second), "x");
    EXPECT_TRUE(client_->waitForNoPopups());
}

TEST_F(X11Widgets, ClosingTheEditorDetachesAnOpenEntry)
{
    KxmpDrawing_API::MP1_RECT at{40, 40, 160, 60};
    kxmp::MpPtr<kxmp_gui::IMpPlatformText> entry;
    ASSERT_EQ(host().createPlatformTextEdit(&at, entry.put()), kxmp::MP_OK);
    Completion done;
    entry->ShowAsync(&done);
    // close() rather than a reset: the view object remains, and the entry is still held here, so
    // its behaviour after the close can be tested.
    view_->close();
    EXPECT_FALSE(watcher_.watching()) << "the connection is no longer watched";
    EXPECT_TRUE(client_->waitForNoPopups());
    EXPECT_TRUE(client_->waitForNoChildren(host_)) << "the editor's window went";
    EXPECT_TRUE(done.results.empty()) << "no completion into a closed editor";
    // An entry that has lost its editor refuses to open again instead of reaching for the closed
    // window.
    EXPECT_EQ(entry->ShowAsync(&done), kxmp::MP_FAIL);
    entry = {}; // released after the view closed
}

TEST_F(X11Widgets, FileDialogRunsTheChooserWithArgumentsAndReadsItsAnswer)
{
    // The process id keeps test runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kx-chooser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "chooser";
    const fs::path args = dir / "args";
    const fs::path answer = dir / "answer";
    // Writes its arguments one a line; answers the answer file's text, or cancels without one.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << args.string()
                          << "\n[ -f " << answer.string() << " ] || exit 1\ncat " << answer.string() << "\n";
    // The stream above was a temporary, closed at the end of its statement, so the script is
    // complete and no longer open for writing when it is run.
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("KESTRIX_FILE_CHOOSER", script.c_str(), 1);

    struct Case {
        int32_t type;
        const char* answer; // null: cancel
        int32_t result;
        const char* selected;
    };
    // The space in the name checks that the answer is taken as one path. The string must outlive
    // the cases, which hold its c_str().
    const std::string chosen = (dir / "my preset.xmlpreset").string();
    // Type 1 saves and type 0 opens. The second case removes the answer left by the first, so the
    // script exits with 1 and the dialog reports -1 and an empty name.
    for (const Case& c : {Case{1, chosen.c_str(), 0, chosen.c_str()}, Case{0, nullptr, -1, ""}}) {
        if (c.answer != nullptr)
            std::ofstream(answer) << c.answer << "\n";
        else
            fs::remove(answer);
        kxmp::MpPtr<kxmp_gui::IMpFileDialog> dialog;
        ASSERT_EQ(host().createFileDialog(c.type, dialog.put()), kxmp::MP_OK);
        dialog->AddExtension("xmlpreset", "");
        dialog->AddExtension("*", "");
        dialog->setInitialDirectory(dir.c_str());
        dialog->SetInitialFilename("bank.xmlbank");
        Completion done;
        dialog->ShowAsync(&done);
        // Read without pumping: the dialog has run the chooser to its end by the time ShowAsync
        // returns.
        EXPECT_EQ(done.results, std::vector<int32_t>{c.result});
        kxmp_sdk::MpString selected;
        dialog->GetSelectedFilename(&selected);
        EXPECT_EQ(selected.str(), c.selected);

        // The script truncates this file on each run, so it holds the arguments of this case
        // alone.
        std::ifstream in(args);
        std::stringstream lines;
        lines << in.rdbuf();
        // Compared as a whole, so the order of the arguments counts too. The directory and the
        // file name are joined into one argument, an empty description becomes "xmlpreset Files",
        // and "*" becomes "All Files".
        const std::string expected =
            std::string("--file-selection\n") +
            (c.type == 1 ? "--save\n--confirm-overwrite\n--title=Save file\n" : "--title=Open file\n") +
            "--filename=" + dir.string() + "/bank.xmlbank\n--file-filter=xmlpreset Files | *.xmlpreset\n"
            "--file-filter=All Files | *\n";
        EXPECT_EQ(lines.str(), expected);
    }
    ::unsetenv("KESTRIX_FILE_CHOOSER");
    fs::remove_all(dir);
}

} // namespace
