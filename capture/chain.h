#pragma once
// The captures a Wayland session allows, tried in turn for each copy.

#include "capture/screensource.h"

#include <memory>
#include <vector>

// Tries `chain` in order for each copy, shows the busy pointer while a slow
// one works, and counts an all-black copy as a failure when
// `blackIsFailure`. Never leaves a previous picture in place of a failed
// copy. `area` is what each member copies (see ScreenSource::copyArea): null
// for copies of the whole desktop, the board's screen (device pixels) for a
// compositor's copy of one output.
std::unique_ptr<ScreenSource> createCaptureChain(std::vector<std::unique_ptr<ScreenSource>> chain,
                                                 bool blackIsFailure, const QRect &area = QRect());
