// MachineInUse.h - the one check every tool that writes the machine makes
// before it acts: while a Wine server runs on the prefix it owns the
// registry and writes its own copy back when it ends, so a change made now
// would be lost or would clobber Wine's. The tool then changes nothing,
// writes no backup, and says why in the words the clean uses.
#pragma once

class QWidget;

namespace app {

// Whether Wine holds the machine (a Wine server runs on the prefix).
bool MachineInUse();

// True (and the user is told, over `parent`) when the machine may not be
// written now; false when the tool may go ahead.
bool RefuseWhileMachineInUse(QWidget* parent);

} // namespace app
