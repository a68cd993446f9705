// The rows of a tree as a tree control shows them, read through the tree's
// callbacks: for the fakes and tests on both sides.
#pragma once

#include <string>
#include <vector>

#include "panel.h"

struct TreeRow {
    void *node;
    int depth;        // 0 for the top rows
    std::string text; // "(null)" for a null text
};

// Every row depth first, from the invisible level above the top rows (node
// null). Each node's info is asked with a zero flags word.
std::vector<TreeRow> treeRowsOf(TreeCountFunc *count, TreeChildFunc *child, TreeInfoFunc *info,
                                void *userData);

// The rows as "DEPTH TEXT" lines.
std::vector<std::string> rowLines(const std::vector<TreeRow> &rows);
