#pragma once

#include "GatherTask.h"

#include <QByteArray>

// A progress record as one JSON object (UTF-8, indented, ending in a line feed) whose keys
// are the twelve field names: lists as arrays of strings, texts as strings, numbers as
// integers.
QByteArray progressJson(const GatherTask& record);
