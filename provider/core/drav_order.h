// Installation order of a request: prerequisites first, then by OrderFlag, into PkgSeq.
#pragma once

// Fills the run's PkgSeq from its package table once every descriptor has been read.
void OrderPkgInstallation();
