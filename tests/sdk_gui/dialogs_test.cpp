// Dialog wrappers and the completion handler, answered by the headless dialogs.
#include "sdk/gui/KxmpDialogs.h"
#include "sdk/gui/MpCompletionHandler.h"

#include "platform/HeadlessDialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using kx::platform::HeadlessDialogs;
using kxmp_gui::MpCompletionHandler;

// Runs each scripted answer through show, deliver and check. The completion has to arrive through
// deliverPending() with the scripted code, or with the dialog's own cancel code when nothing was
// scripted: -3 for ok/cancel, -1 for a file dialog.
TEST(Dialogs, ScriptedCompletionsReachTheFunctionLater)
{
    struct Row {
        const char* name;
        // A plain function pointer is enough because the row lambdas capture nothing.
        void (*script)(HeadlessDialogs&);
        int32_t expected;
        // Also picks the dialog kind: nullptr runs the ok/cancel branch, so a file dialog expected
        // to give no path must use "" instead.
        const char* selected; // file dialogs: the chosen path
    };
    const Row rows[] = {
        {"ok", [](HeadlessDialogs& d) { d.answerOkCancel(0); }, 0, nullptr},
        {"cancel", [](HeadlessDialogs& d) { d.answerOkCancel(-3); }, -3, nullptr},
        {"file chosen", [](HeadlessDialogs& d) { d.answerFile(0, "/p/a.xmlpreset"); }, 0, "/p/a.xmlpreset"},
        {"file cancelled", [](HeadlessDialogs& d) { d.answerFile(-1, "/ignored"); }, -1, ""},
        {"nothing scripted: ok/cancel closes as cancelled", [](HeadlessDialogs&) {}, -3, nullptr},
        {"nothing scripted: file dialog closes as cancelled", [](HeadlessDialogs&) {}, -1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeadlessDialogs dialogs;
        row.script(dialogs);
        // Stays empty until the function runs, which tells "never called" apart from a result of
        // 0.
        std::optional<int32_t> got;
        if (row.selected == nullptr) {
            KxmpGui::OkCancelDialog dialog;
            ASSERT_EQ(dialogs.createOkCancelDialog(0, dialog.put()), 0);
            dialog.SetTitle("Preset");
            dialog.SetText("Overwrite?");
            ASSERT_EQ(dialog.ShowAsync([&](int32_t result) { got = result; }), 0);
            EXPECT_FALSE(got); // asynchronous: nothing before the run loop delivers
            EXPECT_EQ(dialogs.deliverPending(), 1);
            EXPECT_EQ(dialogs.shown(), std::vector<std::string>{"OkCancel: Preset | Overwrite?"});
        } else {
            KxmpGui::FileDialog dialog;
            ASSERT_EQ(dialogs.createFileDialog(0, dialog.put()), 0);
            ASSERT_EQ(dialog.ShowAsync([&](int32_t result) { got = result; }), 0);
            EXPECT_EQ(dialogs.deliverPending(), 1);
            // In the cancelled row the script supplies "/ignored", and the empty string expected
            // here shows that a path given with a cancel does not reach the caller.
            EXPECT_EQ(dialog.GetSelectedFilename(), row.selected);
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, row.expected);
        // A leftover answer would mean that the dialog closed without consuming its script.
        EXPECT_EQ(dialogs.unusedAnswers(), 0u);
    }
}

// Checks how one full path becomes the name and folder that a save dialog starts with. The cut is
// at the last separator and backslashes come out as forward slashes, so "C:\presets\a.xmlpreset"
// gives the name "a.xmlpreset" and the folder "C:/presets". A path ending in a separator gives an
// empty name.
TEST(Dialogs, InitialFullPathSplitsIntoNameAndFolder)
{
    struct Row {
        const char* path;
        const char* shown;
    };
    const Row rows[] = {
        {"C:\\presets\\a.xmlpreset", "Save file: xmlpreset(Preset) name=a.xmlpreset folder=C:/presets"},
        {"/home/u/b.vstpreset", "Save file: xmlpreset(Preset) name=b.vstpreset folder=/home/u"},
        {"plain.xmlpreset", "Save file: xmlpreset(Preset) name=plain.xmlpreset folder=plain.xmlpreset"},
        {"/only/folder/", "Save file: xmlpreset(Preset) name= folder=/only/folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        HeadlessDialogs dialogs;
        dialogs.answerFile(-1);
        KxmpGui::FileDialog dialog;
        ASSERT_EQ(dialogs.createFileDialog(kxmp_gui::MP_FILE_DIALOG_TYPE_SAVE, dialog.put()), 0);
        dialog.AddExtension("xmlpreset", "Preset");
        dialog.SetInitialFullPath(row.path);
        // The extension and path must be set before this call: shown() is read without delivering
        // anything, so the description has to exist as soon as the dialog is shown.
        dialog.ShowAsync([](int32_t) {});
        EXPECT_EQ(dialogs.shown(), std::vector<std::string>{row.shown});
    }
}

// Covers both ways a wrapper can die around its completion: before delivery, when the function
// must not run, and from inside the function itself, when the function must still be able to
// finish.
TEST(Dialogs, WrapperGoneBeforeTheCompletionIsSafe)
{
    HeadlessDialogs dialogs;
    // One answer for each of the two dialogs below; the first is used up even though its wrapper
    // is gone by delivery.
    dialogs.answerOkCancel(0);
    dialogs.answerOkCancel(0);
    int calls = 0;
    {
        KxmpGui::OkCancelDialog dialog;
        ASSERT_EQ(dialogs.createOkCancelDialog(0, dialog.put()), 0);
        dialog.ShowAsync([&](int32_t) { ++calls; });
    } // the wrapper dies with the completion still queued
    // The completion still counts as delivered, but the function, which refers to locals of the
    // test, is not called.
    EXPECT_EQ(dialogs.deliverPending(), 1);
    EXPECT_EQ(calls, 0);

    // A function that destroys its own wrapper while it runs.
    auto dialog = std::make_unique<KxmpGui::OkCancelDialog>();
    ASSERT_EQ(dialogs.createOkCancelDialog(0, dialog->put()), 0);
    dialog->ShowAsync([&](int32_t result) {
        // The lines after this still use the captured calls, so the stored function has to outlive
        // the wrapper that it was given to.
        dialog.reset();
        // Adding 100 for a wrong result lets the single check for 1 below cover both the number of
        // calls and the result code.
        calls += result == 0 ? 1 : 100;
    });
    EXPECT_EQ(dialogs.deliverPending(), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dialogs.problems().empty());
}

// Uses three answers in order, one per menu: a ticked item, a dismissal and a greyed item. Just
// the first may complete; the greyed choice is reported as a problem as well.
TEST(Dialogs, MenusCompleteOnlyForAClickableChoice)
{
    HeadlessDialogs dialogs;
    dialogs.answerMenu(2);
    dialogs.dismissMenu();
    dialogs.answerMenu(3); // greyed: no user could choose it
    int completions = 0;
    for (int i = 0; i < 3; ++i) {
        // A new menu for each pass. The function captures it by reference, so deliverPending() has
        // to run before the loop body ends.
        KxmpGui::PopupMenu menu;
        ASSERT_EQ(dialogs.createPlatformMenu(nullptr, menu.put()), 0);
        menu.AddItem("Copy", 1);
        menu.AddItem("Paste", 2, kxmp_gui::MP_PLATFORM_MENU_TICKED);
        menu.AddItem("Undo", 3, kxmp_gui::MP_PLATFORM_MENU_GRAYED);
        menu.ShowAsync([&](int32_t result) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(menu.GetSelectedId(), 2);
            ++completions;
        });
        dialogs.deliverPending();
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(dialogs.problems(), std::vector<std::string>{"menu has no selectable item 3"});
    // A wrapper that was never given a menu reports -1, the same value as when nothing has been
    // chosen.
    EXPECT_EQ(KxmpGui::PopupMenu().GetSelectedId(), -1);
    EXPECT_EQ(KxmpGui::PopupMenu().ShowAsync([](int32_t) {}), -1); // no menu: nothing shown
}

// Builds one menu with a separator, a submenu and a greyed item, then picks from it by id and by
// tag. It also pins the difference between a choice that completes with -3 and one that never
// completes.
TEST(Dialogs, MenusNestAsTheirCallsSayAndTagsNameTheCalls)
{
    using kxmp_gui::MP_PLATFORM_MENU_GRAYED;
    using kxmp_gui::MP_PLATFORM_MENU_SEPARATOR;
    using kxmp_gui::MP_PLATFORM_MENU_TICKED;
    using kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN;
    using kxmp_gui::MP_PLATFORM_SUB_MENU_END;
    // Tags count the AddItem calls from 1, with separators and submenu marks included: A is 1, the
    // separator 2, B 3, Sub 4 and C 5. Adding or moving a call here shifts the tags used in the
    // rows below.
    const auto fill = [](KxmpGui::PopupMenu& menu) {
        menu.AddItem("A", 10, 0);
        menu.AddItem("", 0, MP_PLATFORM_MENU_SEPARATOR);
        menu.AddItem("B", 20, MP_PLATFORM_MENU_TICKED);
        menu.AddItem("Sub", 0, MP_PLATFORM_SUB_MENU_BEGIN);
        menu.AddItem("C", 30, 0);
        menu.AddItem("", 0, MP_PLATFORM_SUB_MENU_END);
        menu.AddItem("D", 40, MP_PLATFORM_MENU_GRAYED);
    };
    struct Row {
        const char* name;
        void (*script)(HeadlessDialogs&);
        int32_t result; // -99: no completion
        int32_t chosen;
    } rows[] = {
        {"C inside the submenu by its id", [](HeadlessDialogs& d) { d.answerMenu(30); }, 0, 30},
        {"C by its tag, the fifth call", [](HeadlessDialogs& d) { d.answerMenuTag(5); }, 0, 30},
        {"a sender without a positive tag", [](HeadlessDialogs& d) { d.answerMenuTag(0); }, -3, -1},
        {"greyed D cannot be chosen", [](HeadlessDialogs& d) { d.answerMenu(40); }, -99, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeadlessDialogs dialogs;
        row.script(dialogs);
        KxmpGui::PopupMenu menu;
        ASSERT_EQ(dialogs.createPlatformMenu(nullptr, menu.put()), 0);
        fill(menu);
        // No row completes with -99, so finding it afterwards proves that the function did not
        // run.
        int32_t result = -99;
        menu.ShowAsync([&](int32_t r) { result = r; });
        dialogs.deliverPending();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(menu.GetSelectedId(), row.chosen);
        // The whole structure is compared in every row, whatever was chosen: "-" is the separator
        // and brackets hold the submenu's items.
        EXPECT_EQ(dialogs.menuStructures(), std::vector<std::string>{"A=10 - B=20(ticked) Sub[C=30] D=40(greyed)"});
    }
}

// The first end mark comes before any submenu is open and the last one after S has already closed.
// Both must be ignored, so that A and C land in the root menu and only B sits inside S.
TEST(Dialogs, AnUnmatchedSubmenuEndNeverClosesTheRootMenu)
{
    HeadlessDialogs dialogs;
    // Picks C, the item added after the surplus end mark, to show that it is not just listed but
    // can still be chosen.
    dialogs.answerMenu(3);
    KxmpGui::PopupMenu menu;
    ASSERT_EQ(dialogs.createPlatformMenu(nullptr, menu.put()), 0);
    menu.AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    menu.AddItem("A", 1, 0);
    menu.AddItem("S", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN);
    menu.AddItem("B", 2, 0);
    menu.AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    menu.AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    menu.AddItem("C", 3, 0);
    int32_t result = -99;
    menu.ShowAsync([&](int32_t r) { result = r; });
    dialogs.deliverPending();
    EXPECT_EQ(dialogs.menuStructures(), std::vector<std::string>{"A=1 S[B=2] C=3"});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(menu.GetSelectedId(), 3);
}

// The wrappers are declared outside the inner block so that they outlive the dialogs object that
// created their contents. Later calls must fail with -1 rather than reach back into the destroyed
// object.
TEST(Dialogs, DialogsOutlivingTheirEditorAreDetached)
{
    KxmpGui::FileDialog file;
    KxmpGui::PopupMenu menu;
    {
        HeadlessDialogs dialogs;
        ASSERT_EQ(dialogs.createFileDialog(0, file.put()), 0);
        ASSERT_EQ(dialogs.createPlatformMenu(nullptr, menu.put()), 0);
    }
    bool called = false;
    // Goes to the interface directly, past the wrapper, so the -1 comes from the detached dialog
    // itself.
    EXPECT_EQ(file.get()->ShowAsync(nullptr), -1);
    menu.AddItem("A", 1);
    EXPECT_EQ(menu.ShowAsync([&](int32_t) { called = true; }), -1);
    EXPECT_FALSE(called);
}

// A file answer is waiting when an ok/cancel dialog is shown. The dialog closes as cancelled, the
// mismatch is reported, and the answer stays in the queue instead of being consumed by the wrong
// kind of dialog.
TEST(Dialogs, MismatchedScriptIsReported)
{
    HeadlessDialogs dialogs;
    dialogs.answerFile(0, "/x");
    KxmpGui::OkCancelDialog dialog;
    ASSERT_EQ(dialogs.createOkCancelDialog(0, dialog.put()), 0);
    // Starts at a value that is neither success nor the expected -3, so an uncalled function is
    // noticed.
    int32_t got = 1;
    dialog.ShowAsync([&](int32_t result) { got = result; });
    dialogs.deliverPending();
    EXPECT_EQ(got, -3);
    // An ASSERT, because the next line indexes the list. Only the first message's text is fixed
    // here.
    ASSERT_EQ(dialogs.problems().size(), 2u);
    EXPECT_EQ(dialogs.problems()[0], "next answer is for a file dialog, not a ok/cancel dialog");
    EXPECT_EQ(dialogs.unusedAnswers(), 1u);
}

// Uses the text interface without a wrapper, so the test creates the completion handler and gives
// up its own reference itself. The edited text is read inside the completion, while the record in
// shown() keeps the text the box opened with.
TEST(Dialogs, TextEntryReturnsTheEditedText)
{
    HeadlessDialogs dialogs;
    dialogs.answerText(0, "New name");
    kxmp::MpPtr<kxmp_gui::IMpPlatformText> edit;
    ASSERT_EQ(dialogs.createPlatformTextEdit(nullptr, edit.put()), 0);
    edit->SetText("Old name");
    auto* handler = MpCompletionHandler::create([&](int32_t result) {
        EXPECT_EQ(result, 0);
        kxmp_sdk::MpString text;
        EXPECT_EQ(edit->GetText(&text), 0);
        EXPECT_EQ(text.str(), "New name");
    });
    edit->ShowAsync(handler);
    handler->release(); // the queued completion keeps it alive
    EXPECT_EQ(dialogs.deliverPending(), 1);
    EXPECT_EQ(dialogs.shown(), std::vector<std::string>{"Text: Old name"});
}

// Covers the two lifetimes a handler can have: embedded in another object or on the stack, where
// the count must never delete it, and made by create(), where the last release may come while its
// function is running.
TEST(CompletionHandler, EmbeddedHandlerIsNeverDeletedAndEmptyOneDoesNothing)
{
    MpCompletionHandler embedded; // on the stack: a delete would be caught
    EXPECT_EQ(embedded.OnComplete(0), 0); // no function stored: nothing happens
    // The count starts at 1, so one addRef and two releases take it through 2, 1 and 0. The object
    // is used again after reaching 0, which works only because an embedded handler is not deleted.
    EXPECT_EQ(embedded.addRef(), 2);
    EXPECT_EQ(embedded.release(), 1);
    EXPECT_EQ(embedded.release(), 0);

    void* out = nullptr;
    EXPECT_EQ(embedded.queryInterface(kxmp_gui::KX_IID_COMPLETION_CALLBACK, &out), 0);
    EXPECT_EQ(out, static_cast<kxmp_gui::ICompletionCallback*>(&embedded));
    // out still holds the pointer from the query before, so the null check that follows shows that
    // a refused query clears it.
    EXPECT_EQ(embedded.queryInterface(kxmp::MP_IID_RETURNSTRING, &out), -2);
    EXPECT_EQ(out, nullptr);

    int32_t got = 0;
    embedded.setFunction([&](int32_t result) { got = result; });
    embedded.OnComplete(-3);
    EXPECT_EQ(got, -3);

    // A counted handler whose last reference goes while its function runs.
    MpCompletionHandler* counted = nullptr;
    // The function captures counted by reference, because the pointer is assigned only after
    // create() returns.
    counted = MpCompletionHandler::create([&](int32_t result) {
        // Gives up the reference that came from create(). The next line still uses the captures,
        // so OnComplete has to keep the handler and its function alive until the function returns.
        counted->release();
        got = result;
    });
    counted->OnComplete(-1);
    EXPECT_EQ(got, -1);
}
