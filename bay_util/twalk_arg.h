// Walk of a <search.h> tree that hands a user argument to the action.
#pragma once
#include <search.h>

typedef void (*twalk_arg_action)(const void* node, VISIT visit, int depth, void* arg);

// Walks root as twalk does, calling action(node, visit, depth, arg) for every
// visit. arg must be non-null: it marks the walk in progress. A call while a
// walk is in progress prints "ERROR: concurrent/recursive twalk_arg call
// detected" and exits with status 1.
void twalk_arg(const void* root, twalk_arg_action action, void* arg);
