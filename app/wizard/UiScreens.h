#pragma once
// The wizard's screens and dialogs as the program uses them: the message dialogs, start-wait and
// notices of the screens. Dialogs whose screens are not part of the program yet say so
// in the log and open nothing.
#include "app/wizard/WizardScreens.h"

Ref<WizardDialogs> uiDialogs();
// The main frame's pieces of the wizard's screens.
Ref<WizardScreens> programScreens();
