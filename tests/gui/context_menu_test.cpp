// The context-item sink: what a platform menu shows of the items, and which action a choice
// runs with which id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/ContextItemsSink2.h"
#include "platform/HeadlessDialogs.h"

namespace {

// A graphics host that only makes menus, from a script.
class MenuHost final : public kxmp_gui::IMpGraphicsHost {
public:
    // This host answers to no interface id, so a caller that asks it for another interface gets a
    // refusal and a null-free path is left to the other methods below.
    int32_t queryInterface(const kxmp::MpGuid&, void**) override { return kxmp::MP_NOSUPPORT; }
    // The count stays at 1 because each test holds the host as a local variable. A release must
    // not delete it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t createFileDialog(int32_t, kxmp_gui::IMpFileDialog**) override { return kxmp::MP_FAIL; }
    int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory**) override { return kxmp::MP_FAIL; }
    int32_t invalidateRect(const KxmpDrawing_API::MP1_RECT*) override { return kxmp::MP_OK; }
    int32_t invalidateMeasure() override { return kxmp::MP_OK; }
    int32_t setCapture() override { return kxmp::MP_OK; }
    int32_t getCapture(int32_t&) override { return kxmp::MP_OK; }
    int32_t releaseCapture() override { return kxmp::MP_OK; }
    // This is the one request the host fulfils. It passes through to the scripted dialogs, so a
    // test queues the answer there beforehand and reads there afterwards what the menu showed.
    int32_t createPlatformMenu(KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** out) override
    {
        return dialogs.createPlatformMenu(rect, out);
    }
    int32_t createPlatformTextEdit(KxmpDrawing_API::MP1_RECT*, kxmp_gui::IMpPlatformText**) override { return kxmp::MP_FAIL; }
    int32_t createOkCancelDialog(int32_t, kxmp_gui::IMpOkCancelDialog**) override { return kxmp::MP_FAIL; }

    kx::platform::HeadlessDialogs dialogs;
};

} // namespace

TEST(ContextMenu, SeparatorsAreTrimmedAndMenuIdsAreListPositions)
{
    // Menu ids are positions in the whole list, separators included, and dropping a separator does
    // not renumber the rest. In "doubled and trailing" the items stand at 0 to 4. The separators
    // at 2 and 4 are dropped, so the menu shows A=0, a separator 1 and B=3. Choice 3 then finds B,
    // and the action gets B's own id 6, not 3.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int32_t>> items; // text ("-" a separator) and own id
        int32_t choice;
        std::string shown; // as the menu shows it: text=menu id, a separator without text
        int32_t expectedId; // the action's id; -1: no action
    } cases[] = {
        {"leading separator", {{"-", 0}, {"About...", -999}}, 1, "Menu: About...=1", -999},
        {"doubled and trailing", {{"A", 5}, {"-", 0}, {"-", 0}, {"B", 6}, {"-", 0}}, 3, "Menu: A=0 =1 B=3", 6},
        {"empty menu", {}, 0, "Menu:", -1},
        {"id beyond the list", {{"A", 5}}, 9, "Menu: A=0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHost host;
        // Starting at -1 lets one variable stand for "no action ran", so no item in the table may
        // have -1 as its own id.
        int32_t ran = -1;
        KxmpDrawing_API::MP1_POINT where{};
        {
            kx::gui::ContextItemsSink2 sink;
            sink.setCurrentAction([&](int32_t id, KxmpDrawing_API::MP1_POINT p) {
                ran = id;
                where = p;
                return 0;
            });
            for (const auto& [text, id] : c.items) {
                if (text == "-")
                    sink.AddSeparator();
                else
                    sink.AddItem(text.c_str(), id, 0);
            }
            // The answer has to be queued before the menu is shown. The choice reaches the sink
            // only in deliverPending, which is why that call stays inside the sink's scope.
            host.dialogs.answerMenu(c.choice);
            sink.ShowMenuAsync(&host, {12.0f, 34.0f});
            host.dialogs.deliverPending();
        }
        // Even the list without items shows a menu, so this count is 1 in each case.
        ASSERT_EQ(host.dialogs.shown().size(), 1u);
        EXPECT_EQ(host.dialogs.shown()[0], c.shown);
        EXPECT_EQ(ran, c.expectedId);
        // The point passed to ShowMenuAsync comes back to the action. When none ran, it still
        // holds its zeros and is not compared.
        if (ran != -1) {
            EXPECT_EQ(where.y, 34.0f);
        }
    }
}

TEST(ContextMenu, EachOwnersActionRunsWithItsOwnId)
{
    MenuHost host;
    std::vector<std::string> ran;
    kx::gui::ContextItemsSink2 sink;
    sink.setCurrentAction([&](int32_t id, KxmpDrawing_API::MP1_POINT) {
        ran.push_back("first " + std::to_string(id));
        return 0;
    });
    sink.AddItem("One", 10, 0);
    // Setting a new action affects the items added from here on. "One" keeps the action that was
    // current when it was added, so choice 0 gives "first 10" although the second action is
    // current when the menu opens.
    sink.setCurrentAction([&](int32_t id, KxmpDrawing_API::MP1_POINT) {
        ran.push_back("second " + std::to_string(id));
        return 0;
    });
    sink.AddItem("Two", 20, 0);
    host.dialogs.answerMenu(0);
    sink.ShowMenuAsync(&host, {});
    host.dialogs.deliverPending();
    EXPECT_EQ(ran, std::vector<std::string>{"first 10"});
}

TEST(ContextMenu, AMenuClosedWithoutAChoiceRunsNothing)
{
    // -3 (a sender without a tag) completes without a choice; a dismissed menu completes not at all.
    for (const bool dismissed : {false, true}) {
        MenuHost host;
        bool ran = false;
        kx::gui::ContextItemsSink2 sink;
        sink.setCurrentAction([&](int32_t, KxmpDrawing_API::MP1_POINT) {
            ran = true;
            return 0;
        });
        sink.AddItem("One", 1, 0);
        // The two ways differ in whether the sink is called back at all. Both must leave the
        // action alone, and neither may be noted as a problem by the dialogs.
        if (dismissed)
            host.dialogs.dismissMenu();
        else
            host.dialogs.answerMenuTag(0);
        sink.ShowMenuAsync(&host, {});
        host.dialogs.deliverPending();
        EXPECT_FALSE(ran);
        EXPECT_TRUE(host.dialogs.problems().empty());
    }
}

TEST(ContextMenu, ItemFlagsReachTheMenuUnchangedAndAChoiceInASubmenuRunsItsAction)
{
    MenuHost host;
    std::vector<int32_t> ran;
    kx::gui::ContextItemsSink2 sink;
    sink.setCurrentAction([&](int32_t id, KxmpDrawing_API::MP1_POINT) {
        ran.push_back(id);
        return 0;
    });
    sink.AddItem("A", 10, 0);
    sink.AddSeparator();
    sink.AddItem("B", 20, kxmp_gui::MP_PLATFORM_MENU_TICKED);
    // The markers that begin and end a submenu take list positions too: "Sub" is 3 and its end
    // marker is 5. That is why C shows as 4 and D as 6.
    sink.AddItem("Sub", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN);
    sink.AddItem("C", 30, 0);
    sink.AddItem("", 0, kxmp_gui::MP_PLATFORM_SUB_MENU_END);
    sink.AddItem("D", 40, kxmp_gui::MP_PLATFORM_MENU_GRAYED);
    host.dialogs.answerMenuTag(5); // what the platform reports for "C"
    sink.ShowMenuAsync(&host, {});
    host.dialogs.deliverPending();
    // Menu ids are list positions.
    EXPECT_EQ(host.dialogs.menuStructures(), std::vector<std::string>{"A=0 - B=2(ticked) Sub[C=4] D=6(greyed)"});
    EXPECT_EQ(ran, std::vector<int32_t>{30});
}

TEST(ContextMenu, ASinkGoneBeforeItsMenuCompletesRunsNothing)
{
    MenuHost host;
    // The flag lives outside the sink's scope, so the action could still set it if it were wrongly
    // called after the sink is gone.
    bool ran = false;
    {
        kx::gui::ContextItemsSink2 sink;
        sink.setCurrentAction([&](int32_t, KxmpDrawing_API::MP1_POINT) {
            ran = true;
            return 0;
        });
        sink.AddItem("One", 1, 0);
        host.dialogs.answerMenu(0);
        sink.ShowMenuAsync(&host, {});
    }
    // The completion arrives here for a sink that has already been destroyed. It must notice that
    // and neither run the action nor touch the sink's items.
    host.dialogs.deliverPending();
    EXPECT_FALSE(ran);
}
