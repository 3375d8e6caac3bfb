"""A folder of many entries for the window tests, and a file browser's whole
listing read as a user scrolls through it.

The names sort alike in every collation once lower-cased (a word of
letters, a dash, digits of one width), so the order the browser must show
(folders first, then by lower-cased name) can be told here without the
page's own comparison."""

import os

from page_user import wait_until

WORDS = ("apple", "Banana", "cherry", "DATE", "elder", "Fig")


def make_big_folder(folder, count=10_000, every_folder=25):
    """Makes `folder` with `count` entries, one in `every_folder` a folder,
    the others small files; answers the names in the browser's order."""
    os.makedirs(folder)
    folders, files = [], []
    for i in range(count):
        is_dir = i % every_folder == 0
        name = f"{WORDS[(i * 5) % len(WORDS)]}-{i:05d}" + ("" if is_dir else ".txt")
        path = os.path.join(folder, name)
        if is_dir:
            os.mkdir(path)
            folders.append(name)
        else:
            with open(path, "w") as f:
                f.write("small\n")
            files.append(name)
    return sorted(folders, key=str.lower) + sorted(files, key=str.lower)


# One view of the list of the browser `arguments[0]` (a selector): the names
# of the rows that are elements, whether its end is in sight, and, when it
# is not, a scroll that brings the last of those rows to the top.
_VIEW = """
const list = document.querySelector(arguments[0] + ' .fb-list');
const rows = [...list.querySelectorAll('.fb-row:not(.is-parent)')];
const names = rows.map((r) => r.querySelector('.fb-row-name').textContent);
if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return {names, atEnd: true};
const head = list.querySelector('.fb-head').getBoundingClientRect().height;
list.scrollTop += Math.max(1, rows.at(-1).getBoundingClientRect().top - list.getBoundingClientRect().top - head);
return {names, atEnd: false};
"""

# What is in sight at the bottom edge of that list is a row, not the blank
# of rows still to be made.
_ROW_IN_SIGHT = """
const list = document.querySelector(arguments[0] + ' .fb-list');
const box = list.getBoundingClientRect();
return !!document.elementFromPoint(box.left + 40, box.bottom - 12)?.closest('.fb-row');
"""


def read_whole_list(s, browser):
    """The names of every row of the browser `browser` (a selector of its
    `.fb` root), top to bottom, scrolled through a view at a time; each view
    must go on from the one before."""
    s.run(f"document.querySelector(arguments[0] + ' .fb-list').scrollTop = 0; return null;", browser)
    seen = []
    while True:
        wait_until(lambda: s.run(_ROW_IN_SIGHT, browser), 30, "a row in sight")
        view = s.run(_VIEW, browser)
        if not seen:
            seen.extend(view["names"])
        else:
            if seen[-1] not in view["names"]:
                raise AssertionError(f"the rows after {seen[-1]} do not follow on from it: {view['names'][:5]}…")
            seen.extend(view["names"][view["names"].index(seen[-1]) + 1:])
        if view["atEnd"]:
            return seen
