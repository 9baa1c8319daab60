// A Go board GUI's side of a game, as the players' own GUIs run sorvik:
// os/exec with three pipes and Go's own quoting of the arguments. It plays
// the GTP commands of COMMANDS one at a time, each after the answer to the
// one before, and checks that standard output carried exactly EXPECTED
// and that sorvik ended with status 0 once its input was closed.
//
//	gui COMMANDS EXPECTED SORVIK ARGS...
//
// Prints "ok: ..." and exits 0, or prints what differed and exits 1.
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"io"
	"os"
	"os/exec"
	"strings"
	"time"
)

// Every wait of the game ends: a hung sorvik fails the check.
const answerLimit = 60 * time.Second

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
	if len(os.Args) != 4 {
		fail("usage: gui COMMANDS EXPECTED ARGUMENTS")
	}
	commandText, err := os.ReadFile(os.Args[1])
	if err != nil {
		fail("%v", err)
	}
	expected, err := os.ReadFile(os.Args[2])
	if err != nil {
		fail("%v", err)
	}
	argumentText, err := os.ReadFile(os.Args[3])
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
	cmd.Stderr = &stderr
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
	for _, c := range commands {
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
		case <-time.After(answerLimit):
			fail("no answer to %q within %v; stderr:\n%s", c, answerLimit, stderr.String())
		}
	}
	stdin.Close()
	rest, err := io.ReadAll(out)
	got = append(got, rest...)
	if err != nil {
		fail("reading the output's end: %v", err)
	}
	waitErr := cmd.Wait()
	if !bytes.Equal(got, expected) {
		fail("the GTP bytes differ\n--- got (%d bytes)\n%q\n--- expected (%d bytes)\n%q\nstderr:\n%s",
			len(got), got, len(expected), expected, stderr.String())
	}
	if waitErr != nil {
		fail("sorvik ended with %v; stderr:\n%s", waitErr, stderr.String())
	}
	fmt.Printf("ok: %d GTP commands, %d bytes of answers exactly, exit status 0\n", len(commands), len(got))
}
