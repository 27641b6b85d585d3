// The programs the page tests run beside the browser (the service, its helper programs, the
// demo yard): a free loopback port to give one, waiting until one answers or says it is
// ready, and stopping one. Everything stays on 127.0.0.1. Each program is started as the
// leader of a process group of its own, and ends with everything it started: once it has
// stopped, whatever is left in its group is ended, and so is every group still running when
// the test file's process exits however it ends.
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const {spawn} = require("node:child_process");

// The first port of the kernel's range for outgoing connections; Linux's usual one when it
// cannot be read.
function firstOutgoingPort() {
  try {
    const [low, high] = fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
    if (low > 0 && low <= high && high < 65536) return low;
  } catch (error) {
    // the usual one, below
  }
  return 32768;
}

const running = new Set();  // the children started here that have not exited

// Ends what is left of `child`'s group: programs it started and did not stop.
function endGroup(child) {
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch (error) {
    // nothing is left
  }
}

process.on("exit", () => {
  for (const child of running) endGroup(child);
});

// `program` started with node's spawn options as the leader of a group of its own.
function startProgram(program, args, options = {}) {
  const child = spawn(program, args, {...options, detached: true});
  running.add(child);
  child.once("exit", () => {
    running.delete(child);
    endGroup(child);
  });
  return child;
}

// Resolves with the port once a probe could listen on it (0: one the kernel picks), else with 0.
function probePort(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(0));
    probe.listen({port, host: "127.0.0.1", exclusive: true}, () => {
      const bound = probe.address().port;
      probe.close(() => resolve(bound));
    });
  });
}

// A port free on 127.0.0.1 at the moment of asking, below the range of ports for outgoing
// connections: one from that range, once given back, can become any client's local end before
// the program given it listens there.
async function freePort() {
  const LOWEST = 15000;
  const below = firstOutgoingPort();
  for (let attempt = 0; below > LOWEST + 200 && attempt < 200; attempt++) {
    const port = await probePort(LOWEST + Math.floor(Math.random() * (below - LOWEST)));
    if (port) return port;
  }
  const port = await probePort(0);
  if (!port) throw new Error("no free loopback port");
  return port;
}

// Resolves once `url` answers 200, polling every 100 ms; rejects after `limitMs`.
async function answering(url, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    try {
      const reply = await fetch(url);
      if (reply.ok) return;
    } catch (error) {
      // not up yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("nothing answered at " + url);
}

// Starts `program` and resolves with {child, words} once it prints a line "READY ...":
// the words after READY. Rejects with what it printed when it ends first or says nothing
// within `limitMs` (it is killed then). Standard input is a pipe, so closing it can stop a program that waits on it.
function startReady(program, args, {env = process.env, limitMs = 30000} = {}) {
  const child = startProgram(program, args, {env, stdio: ["pipe", "pipe", "inherit"]});
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(program + " did not start: " + text));
    }, limitMs);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split("\n").find((l) => l.startsWith("READY "));
      if (!line) return;
      clearTimeout(timer);
      resolve({child, words: line.split(" ").slice(1)});
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(program + " ended with " + code + ": " + text));
    });
  });
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

// Resolves with the exit code once the child has ended, or with undefined after `limitMs`.
function exitOf(child, limitMs) {
  if (ended(child)) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), limitMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// Sends `signal` and resolves with the exit code once the child has ended.
function stopChild(child, signal = "SIGTERM") {
  if (ended(child)) return Promise.resolve(child.exitCode);
  const exit = exitOf(child, 2 ** 31 - 1);
  child.kill(signal);
  return exit;
}

// Closes the standard input of a program that ends when it closes, and resolves with its exit
// code once it has: a program stopped by a signal instead would leave what it started behind.
// One still running after 15 s is stopped by signal.
async function endProgram(child) {
  if (!ended(child)) child.stdin.end();
  const code = await exitOf(child, 15000);
  if (code !== undefined || ended(child)) return child.exitCode;
  return stopChild(child, "SIGKILL");
}

// Talks to a test program that reads scripting lines on its standard input and answers each
// with one line: returns send(line), which resolves with the answer (lines of the program's
// output that `answers` does not match pass by). An answer starting FAILED rejects.
function scriptLines(child, answers = /^(DONE|FAILED)/) {
  const early = [];
  const waiting = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (!answers.test(line)) continue;
      if (waiting.length) waiting.shift()(line);
      else early.push(line);
    }
  });
  return (line) => new Promise((resolve, reject) => {
    const settle = (answer) => (answer.startsWith("FAILED") ? reject(new Error(line + ": " + answer)) : resolve(answer));
    if (early.length) settle(early.shift());
    else waiting.push(settle);
    child.stdin.write(line + "\n");
  });
}

// A test site program (tests/pages/*_site.cpp) named by the environment variable `envName`,
// started on a fresh temporary folder. Resolves with {address, folder, child, stop()}; stop()
// closes its standard input (which ends it), waits, and removes the folder.
// extra: arguments after the folder.
async function startSite(envName, extra = []) {
  const program = process.env[envName];
  if (!program) throw new Error(envName + " names the site program (CTest sets it)");
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvale-site-"));
  const {child, words} = await startReady(program, [folder, ...extra]);
  return {
    address: `http://127.0.0.1:${words[0]}`,
    folder,
    child,
    async stop() {
      await endProgram(child);
      fs.rmSync(folder, {recursive: true, force: true});
    },
  };
}

module.exports = {freePort, answering, startProgram, startReady, stopChild, endProgram, scriptLines, startSite};
