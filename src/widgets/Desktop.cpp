#include "widgets/Desktop.h"
