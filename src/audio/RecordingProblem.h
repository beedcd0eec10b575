#pragma once

#include <QString>

namespace murmelo {

struct Error;

// What the user reads in the window when a recording cannot start or breaks off: what happened, in
// everyday words, and what to do about it. The errors' own descriptions stay for the console.
class RecordingProblem {
public:
    static QString startFailed(const Error& error);
    static QString interrupted(const Error& error, double secondsKept);
};

} // namespace murmelo
