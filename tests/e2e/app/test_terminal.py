"""A terminal feather of the real application under Xvfb, against the real
daemon: keys typed into it reach the shell and its answer comes back on
screen and into the daemon's session; after the window is closed and the
application started again, the same session comes back with its history,
every byte of it once; a terminal moved to another wing comes back once,
there.

Screenshots (terminal-*.png) stay in the working folder to be looked at.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_home import AppHome, answer_quit_prompt  # noqa: E402
from daemon_probe import DaemonProbe  # noqa: E402
from flood_steps import CONTROL, press  # noqa: E402
from terminal_driver import Terminal, click, open_project_terminal, terminal_count, wait_for_terminals  # noqa: E402
from test_app import alive  # noqa: E402
import x11_tools as X  # noqa: E402


class TerminalComesBack(AppHome):
    prefix = "quarn-terminal-"
    shots = "terminal"

    def quit(self, start, window):
        X.request_close(window)
        answer_quit_prompt()
        self.assertEqual(start.exit_code(), 0)
        start.close()
        self.assertTrue(alive(self.daemon_pid), "the daemon ended with the application")

    def saved_feathers(self, project):
        with open(os.path.join(self.data, "quarnes", project, "main.json")) as f:
            return [f for w in json.load(f)["wings"] for f in w["feathers"]]

    def test_typed_command_answers_and_the_terminal_comes_back_after_a_restart(self):
        a, window = self.open_window("first")
        s = a.s
        project, term = open_project_terminal(s, window, self.project_dir, "alpha")
        term.run("echo answer-$((6*7)) pid-$$")
        lines = term.wait_for(lambda ls: any(line.startswith("answer-42 pid-") for line in ls), what="the answer")
        shell_pid = next(line for line in lines if line.startswith("answer-42 pid-")).split("pid-")[1]
        self.assertEqual(len([x for x in lines if x.endswith(" echo answer-$((6*7)) pid-$$")]), 1, lines)
        before = term.wait_for_prompt()
        cols, rows = term.size()
        a.screenshot("answered")

        # The daemon runs the shell the page shows.
        sessions = s.ok("daemon_sessions")
        self.assertEqual(len(sessions), 1, sessions)
        session = sessions[0]
        self.assertTrue(session["alive"])
        self.assertEqual(str(session["shellPid"]), shell_pid)

        self.quit(a, window)
        feathers = self.saved_feathers(project)
        self.assertEqual([(f["id"], f["kind"]) for f in feathers], [(session["uuid"], "term")])

        # Between the two starts the daemon alone holds the session: its kept
        # output has the answer, and the page had counted every byte of it.
        with DaemonProbe(self.home) as probe:
            listed = probe.sessions()
            self.assertEqual([(x["uuid"], x["alive"]) for x in listed], [(session["uuid"], True)])
            attached, kept = probe.replay(session["uuid"], cols, rows)
        self.assertEqual(attached["fromOffset"], 0)
        self.assertEqual(feathers[0]["lastOffset"], attached["toOffset"])
        self.assertEqual(feathers[0]["epoch"], attached["epoch"])
        self.assertEqual(kept.count(f"answer-42 pid-{shell_pid}".encode()), 1, kept)

        # The second start binds the feather to the same session and replays
        # its history: the same rows, nothing lost or shown twice.
        b, window = self.open_window("second")
        s = b.s
        wait_for_terminals(s, 1)
        term = Terminal(s, window)
        term.wait_for(lambda ls: ls == before, what="the rows shown before the restart")
        b.screenshot("restored")
        self.assertEqual([(x["uuid"], x["shellPid"]) for x in s.ok("daemon_sessions")],
                         [(session["uuid"], session["shellPid"])])

        # The re-attached session takes input and answers on screen.
        term.run("echo again-$((7*6)) pid-$$")
        term.wait_for_line(f"again-42 pid-{shell_pid}")
        b.screenshot("again")
        self.quit(b, window)
        with DaemonProbe(self.home) as probe:
            total = [x["totalWritten"] for x in probe.sessions() if x["uuid"] == session["uuid"]]
        self.assertEqual([f["lastOffset"] for f in self.saved_feathers(project)], total)


class RepliesAreNotTypedAgain(AppHome):
    """A session that asked the terminal questions (cursor position, device
    attributes, as prompts and vim do) is attached again after a restart:
    the replay of its history must not answer them a second time, since the
    answers would reach the live shell as typed keys."""

    prefix = "quarn-replies-"
    shots = "replies"

    def test_a_replayed_question_is_not_answered_into_the_shell(self):
        a, window = self.open_window("first")
        project, term = open_project_terminal(a.s, window, self.project_dir, "alpha")
        # cat takes the live answers, so they never reach the shell.
        term.run("printf 'asking\\033[6n\\033[c\\033[>c\\033[5n\\n'; cat > /dev/null")
        term.wait_for_line("asking")
        # The shell prints "asking" itself, before cat runs: a Ctrl+C before
        # cat holds the terminal reaches only the shell, which then waits
        # for a cat that reads on. The title names cat once it does.
        a.s.wait_for("document.querySelector('.term-window .term-title')?.textContent.startsWith('cat [')", 30)
        term.focus()
        press(a.s, CONTROL, "c")
        term.wait_for_prompt()
        X.request_close(window)
        answer_quit_prompt()
        self.assertEqual(a.exit_code(), 0)
        a.close()

        b, window = self.open_window("second")
        wait_for_terminals(b.s, 1)
        term = Terminal(b.s, window)
        term.wait_for(lambda ls: "asking" in ls and ls[-1].rstrip().endswith(("$", "#")), what="the restored history")
        term.run("echo clean-$((6*7))")
        lines = term.wait_for_line("clean-42")
        b.screenshot("restored")
        # The prompt ("$", or "#" for root) and what was typed, nothing else.
        typed = [line for line in lines if "echo clean-" in line]
        self.assertEqual([line[1:] for line in typed], [" echo clean-$((6*7))"], lines)


class AMovedTerminalHasOneWindow(AppHome):
    """A terminal running a program, moved to another wing, the application
    quit and started again: the terminal comes back once, in the wing it
    was moved to, still running, and the wing it left shows none (the
    daemon's record still names the wing it was spawned in)."""

    prefix = "quarn-moved-"
    shots = "moved"

    WINDOWS = "[...document.querySelectorAll('.term-window')]"

    def shown_in(self, s, wing):
        """The feather ids of the terminal windows in a wing's layer."""
        return s.value(f"{self.WINDOWS}.filter((w) => w.closest('.wing-canvas') === "
                       f"document.querySelector('.wing-canvas:nth-child({wing})')).map((w) => w.dataset.featherId)")

    def test_a_moved_terminal_comes_back_once_in_its_new_wing_and_live(self):
        a, window = self.open_window("first")
        s = a.s
        project = s.ok("config_add_quarn", {"path": self.project_dir, "name": "alpha"})["id"]
        main = s.ok("config_load_quarn", {"id": project})["wings"][0]["id"]
        s.ok("config_create_wing", {"id": project, "name": "build"})
        s.ok("config_set_active_wing", {"id": project, "wingId": main})
        project, term = open_project_terminal(s, window, self.project_dir, "alpha")
        term.run("sleep 100000")
        s.wait_for("document.querySelector('.term-window .term-title')?.textContent.startsWith('sleep [')", 15)
        [session] = s.ok("daemon_sessions")
        term.click(".term-move")
        click(s, ".feather-move-menu .wing-menu-item:last-child")
        s.wait_for("[...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Moved to build')")
        self.assertEqual(terminal_count(s), 0, "the moved terminal still shows in main")
        X.request_close(window)
        answer_quit_prompt()
        self.assertEqual(a.exit_code(), 0)
        a.close()

        # The splash goes once the project is open and its orphans adopted.
        b, window = self.open_window("second")
        s = b.s
        b.screenshot("main-after-restart")
        self.assertEqual(s.value(f"{self.WINDOWS}.length"), 0, "a terminal came back in the wing it left")
        s.wait_for("document.querySelector('.empty-title')?.textContent === 'alpha : main'")
        X.keys(window, "ctrl+2")
        wait_for_terminals(s, 1)
        self.assertEqual(self.shown_in(s, 2), [session["uuid"]])
        self.assertEqual(s.value(f"{self.WINDOWS}.length"), 1)
        term = Terminal(s, window)
        s.wait_for("document.querySelector('.wing-canvas:nth-child(2) .term-title')?.textContent.startsWith('sleep [')", 15)
        # Still the same program, and it answers once it is interrupted.
        term.focus()
        X.keys(window, "ctrl+c")
        term.wait_for_prompt()
        term.run("echo live-$((6*7))")
        term.wait_for_line("live-42")
        b.screenshot("build-after-restart")
        self.assertEqual([(x["uuid"], x["alive"]) for x in s.ok("daemon_sessions")], [(session["uuid"], True)])
        X.keys(window, "ctrl+1")
        s.wait_for("document.querySelector('.empty-title')?.textContent === 'alpha : main'")
        self.assertEqual(s.value(f"{self.WINDOWS}.length"), 1)
        self.assertEqual(self.shown_in(s, 1), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
