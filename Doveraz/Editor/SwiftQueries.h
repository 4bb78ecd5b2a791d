#pragma once

// The highlight and fold queries of the Swift grammar, compiled into the
// application from the grammar package at build time.
namespace doveraz::swiftQueries {

extern const char highlights[];
extern const char folds[];

} // namespace doveraz::swiftQueries
