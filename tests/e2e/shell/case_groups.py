"""Runs a test class's cases, or one group of them, so that CTest can run a
class as several entries, each with a window of its own: on a busy machine a
case takes seconds, and a class run whole outlasts its time-out.

The group "i/n" holds the cases at positions i, i+n, i+2n, ... of the class's
cases in name order, as the page's harness picks QUARN_PAGE_GROUP's cases.
"""

import re
import sys
import unittest


def parse_group(text):
    """(index, count) of "index/count", or None for no text."""
    if not text:
        return None
    match = re.fullmatch(r"(\d+)/(\d+)", text)
    if not match or int(match[1]) >= int(match[2]):
        raise ValueError(f'the group is "{text}", not "index/count" with index < count')
    return int(match[1]), int(match[2])


def case_names(cls, group=None):
    """The names of the cases of `cls` that `group` (index, count) holds."""
    names = unittest.defaultTestLoader.getTestCaseNames(cls)
    if group is not None:
        index, count = group
        names = names[index::count]
    if not names:
        # A group that runs nothing would pass without testing anything.
        raise ValueError(f"no case of {cls.__name__} is in group {group}")
    return names


def run(cls, group_text=None):
    """Runs the cases of `cls` in the group `group_text` names; the exit status."""
    suite = unittest.TestSuite(cls(name) for name in case_names(cls, parse_group(group_text)))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def main(groups):
    """The command line: `<class key> [index/count]`, the class from `groups`."""
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in groups:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(groups)} [index/count]")
    sys.exit(run(groups[sys.argv[1]], sys.argv[2] if len(sys.argv) == 3 else None))
