// The wizard window's controls, one row each, designed at 584 x 419 with the pages side by side.
#include "app/KVPak_Layout.h"

#include "res/resource.h"

using namespace ui;

namespace {
constexpr unsigned kTopLeft = akLeft | akTop;
// Fills a place in a row. The initialisers go by position, with margins, padding and image after
// the text, so a row that sets a later one must first give the earlier ones: the pages pass kNone
// before their padding, and Image1 passes it twice before IDB_LOGO.
constexpr Margins kNone{};
// Keeps a page's text off its edges. The rows already count it in: a page of 194 x 311 less 5 on
// each side leaves 184 x 301 at 5, 5, which is lError's place. On the welcome page lWelcome's 288
// and Label3's 13 add up to the same 301. A new padding means new numbers in those rows.
constexpr Margins kPagePadding{5, 5, 5, 5};
// In the order left, top, right, bottom, and added to the page's padding. The bar starts at 5 + 20
// = 25 and is 184 - 20 - 20 = 144 wide. Its height of 12 with 3 above and 20 below takes 35 of the
// 301, which leaves lStatus 266. The bar's top is then 5 + 266 + 3 = 274.
constexpr Margins kProgressMargins{20, 3, 20, 20};
}  // namespace

// clang-format off
const ControlDef kMainFormLayout[] = {
    // id             name           kind               parent       left top  width height align          anchors          style                          tab text
    {idPanel1,      "Panel1",      Kind::Panel,       0,           0,   0,   584, 61,  Align::Top,    kTopLeft,        sWhite,                        0, ""},
    {idImage1,      "Image1",      Kind::Image,       idPanel1,    529, 0,   55,  59,  Align::Right,  kTopLeft,        0,                             0, "", kNone, kNone, IDB_LOGO},
    {idBevel2,      "Bevel2",      Kind::Bevel,       idPanel1,    0,   59,  584, 2,   Align::Bottom, kTopLeft,        0,                             0, ""},
    {idLabel1,      "Label1",      Kind::Label,       idPanel1,    8,   8,   240, 13,  Align::None,   kTopLeft,        sBold,                         0, KV_PRODUCT_NAME},
    {idlTitle2,     "lTitle2",     Kind::Label,       idPanel1,    24,  27,  280, 13,  Align::None,   kTopLeft,        0,                             0, "Welcome to the Kavinto package wizard"},
    {idPanel4,      "Panel4",      Kind::Panel,       0,           0,   372, 584, 47,  Align::Bottom, kTopLeft,        sFormColor,                    1, ""},
    {idBevel1,      "Bevel1",      Kind::Bevel,       idPanel4,    0,   0,   584, 2,   Align::Top,    kTopLeft,        0,                             0, ""},
    {idlCopyright,  "lCopyright",  Kind::Label,       idPanel4,    8,   20,  160, 13,  Align::None,   akLeft|akBottom, sDisabled,                     0, KV_COPYRIGHT},
    {idbInstall,    "bInstall",    Kind::Button,      idPanel4,    420, 12,  75,  25,  Align::None,   akTop|akRight,   sDefault,                      0, "Install"},
    {idbCancel,     "bCancel",     Kind::Button,      idPanel4,    496, 12,  75,  25,  Align::None,   akTop|akRight,   sCancel,                       1, "Cancel"},
    {idpWelcome,    "pWelcome",    Kind::Panel,       0,           0,   61,  194, 311, Align::None,   kTopLeft,        sHidden|sFormColor,            2, "", kNone, kPagePadding},
    {idlWelcome,    "lWelcome",    Kind::Label,       idpWelcome,  5,   5,   184, 288, Align::Client, kTopLeft,        sWordWrap,                     0, "lWelcome"},
    {idLabel3,      "Label3",      Kind::Label,       idpWelcome,  5,   293, 184, 13,  Align::Bottom, kTopLeft,        sGreyText|sRightText,          0, "Click Install to continue or Cancel to exit."},
    {idpError,      "pError",      Kind::Panel,       0,           195, 61,  194, 311, Align::None,   kTopLeft,        sHidden|sFormColor,            3, "", kNone, kPagePadding},
    {idlError,      "lError",      Kind::Label,       idpError,    5,   5,   184, 301, Align::Client, kTopLeft,        sWordWrap,                     0, "lError"},
    {idpStatus,     "pStatus",     Kind::Panel,       0,           390, 61,  194, 311, Align::None,   kTopLeft,        sHidden|sFormColor,            4, "", kNone, kPagePadding},
    {idlStatus,     "lStatus",     Kind::Label,       idpStatus,   5,   5,   184, 266, Align::Client, kTopLeft,        sWordWrap,                     0, "lStatus"},
    {idProgressBar, "ProgressBar", Kind::ProgressBar, idpStatus,   25,  274, 144, 12,  Align::Bottom, kTopLeft,        0,                             0, "", kProgressMargins},
};
// clang-format on

const size_t kMainFormLayoutCount = sizeof kMainFormLayout / sizeof kMainFormLayout[0];
