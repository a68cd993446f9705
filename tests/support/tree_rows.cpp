/*
 * Flattens a tree that is reachable only through callbacks into a list, a parent before its
 * children, and turns that list into text lines that a test can compare whole.
 */
#include "support/tree_rows.h"

namespace {

void collectRows(TreeCountFunc *count, TreeChildFunc *child, TreeInfoFunc *info, void *userData, void *node,
                 int depth, std::vector<TreeRow> &rows) {
    // A count of zero or less ends the recursion, so a leaf gets no child call.
    int32_t n = count(userData, node);
    for (int32_t i = 0; i < n; ++i) {
        void *c = child(userData, node, i);
        int32_t flags = 0;
        const char *text = info(userData, c, &flags);
        // The text is copied into the row, which then no longer needs the callback's pointer.
        rows.push_back({c, depth, text ? text : "(null)"});
        collectRows(count, child, info, userData, c, depth + 1, rows);
    }
}

} // namespace

std::vector<TreeRow> treeRowsOf(TreeCountFunc *count, TreeChildFunc *child, TreeInfoFunc *info,
                                void *userData) {
    std::vector<TreeRow> rows;
    collectRows(count, child, info, userData, nullptr, 0, rows);
    return rows;
}

std::vector<std::string> rowLines(const std::vector<TreeRow> &rows) {
    std::vector<std::string> lines;
    for (const TreeRow &row : rows)
        lines.push_back(std::to_string(row.depth) + " " + row.text);
    return lines;
}
