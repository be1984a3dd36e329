#pragma once

namespace Utility {

// Offers the optional GUI-test plug-in a port; quiet apart from debug lines.
void loadTestHook(int port);

} // namespace Utility
