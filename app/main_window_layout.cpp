#include "app/main_window_layout.h"

using gui::Kind;

namespace {

// Font heights are character heights in pixels (points at 96 dpi in brackets).
constexpr gui::FontSpec kFormFont{"MS Sans Serif", 11, gui::kWindowText, false};  // 8 pt
constexpr gui::FontSpec kInherit{};
constexpr gui::FontSpec kTitleFont{"Arial", 24, gui::kNavy, false};             // 18 pt
constexpr gui::FontSpec kStatusFont{"Arial", 16, gui::kRed, false};             // 12 pt
constexpr gui::FontSpec kButtonFont{"MS Sans Serif", 13, gui::kNavy, true};     // 10 pt
constexpr gui::FontSpec kMailFont{"MS Sans Serif", 13, gui::kNavy, false};      // 10 pt

}  // namespace

// Borderless, no caption, client area 330 x 251; the form never fills its own
// background (FormCreate clears its brush), so the strips that Panel1 leaves
// (the last column, the last two rows) are not painted by the window.
const gui::FormSpec kForm1{"TForm1", 330, 251, gui::kButtonFace, kFormFont};

// In creation order: the panel first, then its children as the window was
// designed (Ltitre, Lcours, Lancer, Quitter, Site, Mail, Image1, Progress),
// then the timer. The panel sits at the origin, so children's positions are
// also the client area's.
//   value: panel bevel width, progress bar maximum, timer interval (ms).
const gui::ControlSpec kForm1Components[] = {
    // name       kind              parent    left top  w    h    text                        font         colour            enabled value
    {"Panel1",   Kind::Panel,       nullptr,  0,   0,   329, 249, nullptr,                    kInherit,    gui::kButtonFace, true,  2},
    {"Ltitre",   Kind::Label,       "Panel1", 8,   88,  313, 33,  "Titre du programme",       kTitleFont,  gui::kButtonFace, true,  0},
    {"Lcours",   Kind::Label,       "Panel1", 8,   120, 313, 17,  "Installation en cours...", kStatusFont, gui::kButtonFace, true,  0},
    {"Lancer",   Kind::SpeedButton, "Panel1", 16,  184, 81,  25,  "LANCER",                   kButtonFont, gui::kButtonFace, false, 0},
    {"Quitter",  Kind::SpeedButton, "Panel1", 232, 184, 81,  25,  "QUITTER",                  kButtonFont, gui::kButtonFace, false, 0},
    {"Site",     Kind::SpeedButton, "Panel1", 104, 184, 121, 25,  "SITE WEB",                 kButtonFont, gui::kButtonFace, false, 0},
    {"Mail",     Kind::SpeedButton, "Panel1", 80,  216, 169, 17,  "Ecrire à l'auteur",        kMailFont,   gui::kButtonFace, false, 0},
    {"Image1",   Kind::Image,       "Panel1", 108, 16,  102, 59,  "LOGO",                     kInherit,    gui::kButtonFace, true,  0},
    {"Progress", Kind::ProgressBar, "Panel1", 16,  152, 297, 17,  nullptr,                    kInherit,    gui::kButtonFace, true,  100},
    {"Timer1",   Kind::Timer,       nullptr,  0,   0,   0,   0,   nullptr,                    kInherit,    gui::kButtonFace, false, 1000},
};

const std::size_t kForm1ComponentCount = sizeof kForm1Components / sizeof kForm1Components[0];
