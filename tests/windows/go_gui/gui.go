// A Go board GUI's side of a game, as the players' own GUIs run sorvik:
// os/exec with three pipes and Go's own quoting of the arguments. It plays
// the GTP commands of COMMANDS one at a time, each after the answer to the
// one before, and checks that standard output carried exactly EXPECTED
// and that sorvik ended with status 0 once its input was closed.
//
//	gui [-limit D] [-unread-stderr] COMMANDS EXPECTED ARGUMENTS
//
// ARGUMENTS holds sorvik and its arguments, one a line. With -limit, every
// answer after the first must be whole within D of its command, with no
// later command to push it out. With -unread-stderr, sorvik's standard
// error is a pipe this GUI never reads.
// Prints "ok: ..." and exits 0, or prints what differed and exits 1.
package main

import (
	"bufio"
	"bytes"
	"flag"
	"fmt"
	"io"
	"os"
	"os/exec"
	"strings"
	"time"
)

// Every wait of the game ends: a hung sorvik fails the check.
const answerLimit = 60 * time.Second

var (
	limit        = flag.Duration("limit", answerLimit, "the time an answer after the first may take")
	unreadStderr = flag.Bool("unread-stderr", false, "never read sorvik's standard error")
)

func fail(format string, args ...any) {
	fmt.Printf("FAILED: "+format+"\n", args...)
	os.Exit(1)
}

// readAnswer reads one GTP answer: lines up to and including an empty one.
func readAnswer(out *bufio.Reader) ([]byte, error) {
	var answer []byte
	for {
		line, err := out.ReadBytes('\n')
		answer = append(answer, line...)
		if err != nil {
			return answer, err
		}
		if len(line) == 1 {
			return answer, nil
		}
	}
}

func main() {
	flag.Parse()
	if flag.NArg() != 3 {
		fail("usage: gui [-limit D] [-unread-stderr] COMMANDS EXPECTED ARGUMENTS")
	}
	commandText, err := os.ReadFile(flag.Arg(0))
	if err != nil {
		fail("%v", err)
	}
	expected, err := os.ReadFile(flag.Arg(1))
	if err != nil {
		fail("%v", err)
	}
	argumentText, err := os.ReadFile(flag.Arg(2))
	if err != nil {
		fail("%v", err)
	}
	argv := strings.Split(strings.TrimSuffix(string(argumentText), "\n"), "\n")
	cmd := exec.Command(argv[0], argv[1:]...)
	stdin, err := cmd.StdinPipe()
	if err != nil {
		fail("%v", err)
	}
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		fail("%v", err)
	}
	var stderr bytes.Buffer
	if *unreadStderr {
		// Held open and never read, as by a GUI that ignores it.
		if _, err := cmd.StderrPipe(); err != nil {
			fail("%v", err)
		}
	} else {
		cmd.Stderr = &stderr
	}
	if err := cmd.Start(); err != nil {
		fail("cannot start %s: %v", argv[0], err)
	}

	type answerResult struct {
		answer []byte
		err    error
	}
	answers := make(chan answerResult)
	out := bufio.NewReader(stdout)
	var got []byte
	commands := strings.Split(strings.TrimRight(string(commandText), "\n"), "\n")
	for i, c := range commands {
		wait := answerLimit
		if i > 0 {
			wait = *limit
		}
		if _, err := io.WriteString(stdin, c+"\n"); err != nil {
			fail("writing %q: %v\nstderr:\n%s", c, err, stderr.String())
		}
		go func() {
			a, err := readAnswer(out)
			answers <- answerResult{a, err}
		}()
		select {
		case r := <-answers:
			got = append(got, r.answer...)
			if r.err != nil {
				fail("no answer to %q (%v); output so far:\n%s\nstderr:\n%s", c, r.err, got, stderr.String())
			}
		case <-time.After(wait):
			fail("no answer to %q within %v; output so far (%d bytes)\nstderr:\n%s", c, wait, len(got), stderr.String())
		}
	}
	stdin.Close()
	// The end of the input ends sorvik, whoever reads its standard error.
	type ending struct {
		rest    []byte
		readErr error
		waitErr error
	}
	ended := make(chan ending)
	go func() {
		rest, readErr := io.ReadAll(out)
		ended <- ending{rest, readErr, cmd.Wait()}
	}()
	var e ending
	select {
	case e = <-ended:
	case <-time.After(answerLimit):
		fail("sorvik did not end within %v of the end of its input", answerLimit)
	}
	got = append(got, e.rest...)
	if e.readErr != nil {
		fail("reading the output's end: %v", e.readErr)
	}
	waitErr := e.waitErr
	if !bytes.Equal(got, expected) {
		fail("the GTP bytes differ\n--- got (%d bytes)\n%q\n--- expected (%d bytes)\n%q\nstderr:\n%s",
			len(got), got, len(expected), expected, stderr.String())
	}
	if waitErr != nil {
		fail("sorvik ended with %v; stderr:\n%s", waitErr, stderr.String())
	}
	fmt.Printf("ok: %d GTP commands, %d bytes of answers exactly, exit status 0\n", len(commands), len(got))
}
