// dmfileAccess: how a data file is opened (dmmanager::openfile); the open file keeps
// it (dmfile::multiUser, readOnly, library).
#pragma once

struct dmfileAccess {
  // Other processes may have the file open at the same time: it is opened shared and
  // worked under byte locks (the volume must support them); otherwise a writable
  // open is exclusive.
  bool multiUser = false;
  // Nothing is written to the file (dmfile.h, "Opening").
  bool readOnly = false;
  // The file is an application library rather than a data file (the conversion
  // question names it so).
  bool library = false;
};
