// The wizard window's layout: control ids and the table the form is built from (app code: the
// window layer reads it; the resources it names are in res/).
#pragma once

#include <cstddef>

#include "app/ui/Ui.h"
#include "res/resource.h"

enum ControlId : int {
    idPanel1 = 100,
    idImage1,
    idBevel2,
    idLabel1,
    idlTitle2,
    idPanel4,
    idBevel1,
    idlCopyright,
    idbInstall,
    idbCancel,
    idpWelcome,
    idlWelcome,
    idLabel3,
    idpError,
    idlError,
    idpStatus,
    idlStatus,
    idProgressBar,
};

inline constexpr char kFormCaption[] = KV_PACKAGE_NAME;
inline constexpr int kDesignClientWidth = 584;
inline constexpr int kDesignClientHeight = 419;

extern const ui::ControlDef kMainFormLayout[];
extern const size_t kMainFormLayoutCount;
