#include <gtest/gtest.h>
#include <QPalette>
#include <QWidget>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"

namespace zv::ui {
namespace {

void paint_window(QWidget& window) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, to_qcolor(current_theme()->bg_primary()));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

::testing::AssertionResult save(QWidget& widget, const char* name) {
    return zv::testing::checked_screenshot(widget, name);
}

TEST(ScreenshotTest, KitGallery) {
    auto theme = current_theme();
    QWidget window;
    paint_window(window);
    Controls rows;
    for (const char* size : {"md", "sm"}) {
        Controls buttons;
        for (const char* variant : {"filled", "outline", "ghost"}) {
            for (const char* tone : {"primary", "neutral"}) {
                buttons.push_back(Button({.text = std::string(variant) + " " + tone,
                                          .icon = std::string(icons::PLAY_ARROW_ROUNDED),
                                          .variant = variant,
                                          .tone = tone,
                                          .size = size}));
            }
        }
        buttons.push_back(Button({.text = "disabled", .size = size, .disabled = true}));
        rows.push_back(Row(buttons, {.spacing = theme->spacing_sm()}));
    }
    rows.push_back(Row(
        {TextField({.label = "Build name", .hint_text = "My build", .width = 240}),
         TextField({.value = "2048",
                    .label = "Memory (MB)",
                    .size = "sm",
                    .digits_only = true,
                    .width = 160}),
         TextField(
             {.hint_text = "Search mods", .prefix_icon = std::string(icons::SEARCH), .width = 220}),
         Dropdown({.value = "fabric",
                   .options = {{"fabric", "Fabric"}, {"forge", "Forge"}},
                   .label = "Loader",
                   .width = 180})},
        {.spacing = theme->spacing_md(), .vertical_alignment = CrossAxisAlignment::end}));
    rows.push_back(TextField({.value = "-XX:+UseG1GC\n-Dfile.encoding=UTF-8",
                              .label = "JVM arguments",
                              .multiline = true,
                              .min_lines = 3,
                              .width = 400}));
    rows.push_back(
        Row({Switch({.value = true, .label = "Click sounds"}), Switch({.label = "Auto update"}),
             Checkbox({.value = true, .label = "Keep launcher open"}),
             Checkbox({.label = "Snapshots"})},
            {.spacing = theme->spacing_lg()}));
    rows.push_back(Row(
        {ProgressRing({.value = 0.65}), ProgressRing(), ProgressBar({.value = 0.4, .width = 220}),
         IconButton({.icon = std::string(icons::SETTINGS)}),
         IconButton({.icon = std::string(icons::HOME), .selected = true}),
         IconButton({.icon = std::string(icons::DELETE_OUTLINE), .variant = "solid"}),
         FloatingActionButton({.icon = std::string(icons::ADD)}),
         Icon(icons::ROCKET_LAUNCH, {.color = theme->primary(), .size = 32}),
         Text("Plain <b>text</b> stays plain", {.color = theme->text_secondary()})},
        {.spacing = theme->spacing_md()}));
    auto* column =
        Column(rows, {.spacing = theme->spacing_lg(), .padding = Insets::all(theme->padding_xl())});
    column->setParent(&window);
    window.resize(1100, 420);
    column->resize(1100, 420);
    window.show();
    EXPECT_TRUE(save(window, "kit_gallery.png"));
}

TEST(ScreenshotTest, TwoStackedModalsOverAGrid) {
    auto theme = current_theme();
    QWidget window;
    paint_window(window);
    window.resize(900, 600);
    Page* page = new Page(&window);
    Controls cards;
    for (int i = 0; i < 12; ++i) {
        cards.push_back(Container(
            Column({Icon(icons::GRASS, {.color = theme->primary_light(), .size = 32}),
                    Text("Build " + std::to_string(i + 1), {.weight = 600}),
                    Text("Fabric 1.21.1",
                         {.size = theme->text_size_xs(), .color = theme->text_secondary()})},
                   {.spacing = theme->spacing_xs(),
                    .horizontal_alignment = CrossAxisAlignment::center}),
            {.bgcolor = theme->bg_card(),
             .padding = Insets::all(theme->card_padding()),
             .border_radius = theme->radius_md(),
             .border_color = theme->border_color()}));
    }
    auto* grid = GridView(cards, {.max_extent = 180,
                                  .child_aspect_ratio = 1.0,
                                  .spacing = theme->home_spacing(),
                                  .run_spacing = theme->home_run_spacing(),
                                  .padding = Insets::all(theme->shell_padding())});
    auto* root = PageContainer({grid});
    root->setParent(&window);
    root->resize(900, 600);
    window.show();

    auto make_dialog = [&](const std::string& title, const std::string& body, int width) {
        const auto& d = theme->toolkit_theme().dialog;
        auto* content =
            Column({Text(title, {.size = d.title.size, .weight = d.title.weight}),
                    Text(body, {.color = d.content.color}),
                    Row({Button({.text = "Cancel", .variant = "ghost", .tone = "neutral"}),
                         Button({.text = "Confirm"})},
                        {.spacing = theme->spacing_sm(),
                         .alignment = MainAxisAlignment::end,
                         .expand = true})},
                   {.spacing = theme->spacing_md(),
                    .horizontal_alignment = CrossAxisAlignment::stretch,
                    .padding = Insets::all(d.actions_padding)});
        auto* overlay = new Overlay(OverlayKind::dialog, content);
        overlay->setFixedWidth(width);
        return overlay;
    };
    show_dialog(*page,
                make_dialog("Delete build?", "The build 'Build 3' and its game folder go away.",
                            theme->modal_width_md()));
    show_dialog(*page, make_dialog("Confirmation", "Really delete it?", 360));
    EXPECT_EQ(page->overlays()->stack().size(), 2u);
    EXPECT_TRUE(save(window, "stacked_modals.png"));
}

}  // namespace
}  // namespace zv::ui
