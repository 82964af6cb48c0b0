// The application icon: a green spectrum trace with a notch on a dark face, drawn at the usual
// icon sizes (the installed icon file shows the same picture).
#pragma once

#include <QIcon>

namespace tessaly {

QIcon AppIcon();

}  // namespace tessaly
