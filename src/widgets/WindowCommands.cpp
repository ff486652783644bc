// The notice class of the frame's command interface needs its meta-object here.
#include "widgets/WindowCommands.h"
