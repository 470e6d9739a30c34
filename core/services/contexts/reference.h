#pragma once
// References belong to the attachments service; this name stays for the readers here.
#include "services/attachments/ref_record.h"
