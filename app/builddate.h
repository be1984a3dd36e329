#pragma once

// The date and time the program was built, as "Tue Jul 08 13:21:08 2025".
extern const char buildDateText[];
