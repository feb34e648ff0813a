#pragma once

// The C library's assertion report of a failed lookup, with the file relative to the project.
inline constexpr char kLookupFailureReport[] =
    ": eve_layer/displaysettings\\.cpp:[0-9]+: "
    "uint32_t DisplaySettings::operator\\[\\]\\(QString\\): Assertion `false' failed";
