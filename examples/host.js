#!/usr/bin/env node
// A minimal host for the two programs, as a desktop application would drive them:
//   node examples/host.js <build-dir> <meeting-folder> [seconds]
// It records a meeting while showing the level, stops it, merges the parts, then reads a few
// seconds of live microphone chunks from vexa-mic. What decides whether a run failed is its exit
// status, read once the program has ended and its output has all been read ('close'), and for a
// recording also what it saved: one that saved nothing failed. Notes and errors are acted on by
// their codes; finished parts are listed as they come.
'use strict';
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const [buildDir, folder, secondsText] = process.argv.slice(2);
if (!buildDir || !folder) {
  console.error('usage: node examples/host.js <build-dir> <meeting-folder> [seconds]');
  process.exit(2);
}
const seconds = Number(secondsText || 3);
const meeting = path.join(buildDir, 'vexa-meeting');
const mic = path.join(buildDir, 'vexa-mic');

// Starts a program; `finished` gets its exit status once it has ended and every line it wrote
// was read, or 1 when it could not be started at all (a missing binary, no exec bit).
function run(program, args, onChild, finished) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  child.on('error', (error) => {
    console.log(`could not start ${program}: ${error.message}`);
    finished(1);
  });
  child.on('close', (code, signal) => finished(signal ? 1 : code));
  // A program that ended early must not take the host down through a write to its input.
  child.stdin.on('error', () => {});
  onChild(child);
}

// vexa-meeting writes one JSON event per line on standard output. An `error` event is shown as
// it comes; whether the run failed is its exit status (a reported stall goes on recording).
function events(child, onEvent) {
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      console.log(`not an event: ${line}`);
      return;
    }
    onEvent(event, line);
  });
  readline.createInterface({ input: child.stderr }).on('line', (line) => console.log(`stderr ${line}`));
}

// A host decides on a note's or an error's code, never on its text, which is for the user.
function act(event) {
  switch (event.code) {
    case 'sin-servidor':
    case 'servidor-sin-permiso':
      console.log('host: no sound server to record from; check the sandbox\'s sound permissions');
      break;
    case 'carpeta-sin-escritura':
    case 'carpeta-no-creada':
    case 'carpeta-ocupada':
      console.log('host: the folder cannot be recorded into; ask the user for another one');
      break;
    case 'carpeta-rescate':
      console.log('host: the folder refused the recording; it goes on in the rescue folder');
      break;
    case 'disco-lleno':
      console.log('host: the disk is full; ask the user to free some space');
      break;
    case 'microfono-elegido-ausente':
    case 'sin-microfono':
    case 'microfono-mudo':
      console.log('host: offer another microphone (vexa-meeting microfonos)');
      break;
    case 'nada-guardado':
      console.log('host: nothing of the recording was saved');
      break;
    default:
      break;
  }
}

// Answers the exit status and what the run saved: a run that saved nothing failed, whatever
// its status says (an older vexa-meeting ended such a run with status 0).
function record() {
  const saved = { files: [], rescue: null, stopped: null };
  return new Promise((resolve) => {
    run(meeting, ['record', folder], (child) => {
      events(child, (event, line) => {
        if (event.type === 'level') {
          const bar = '#'.repeat(Math.min(40, Math.round(event.rms * 200)));
          console.log(`level ${event.seconds.toFixed(2)} s ${bar}`);
          return;
        }
        console.log(`event ${line}`);
        if (event.type === 'note' || event.type === 'error') act(event);
        // A finished part is whole and readable: a host may upload or transcribe it now.
        if (event.type === 'part') {
          console.log(`part finished: ${event.file} (${event.seconds.toFixed(2)} s` +
                      `${event.track ? `, track ${event.track}` : ''})`);
        }
        if (event.type === 'stopped') {
          saved.stopped = event;
          saved.files = event.files || [];
          saved.rescue = event.rescue || null;
        }
        if (event.type === 'ready') setTimeout(() => child.stdin.end('stop\n'), seconds * 1000);
      });
    }, (code) => {
      const savedSomething = saved.stopped !== null && saved.stopped.seconds > 0 &&
                             (saved.stopped.files === undefined || saved.files.length > 0);
      if (code === 0 && !savedSomething) console.log('host: the recording saved nothing');
      resolve({ status: code === 0 && savedSomething ? 0 : 1, ...saved });
    });
  });
}

function merge(from, into) {
  return new Promise((resolve) => {
    run(meeting, ['merge', from, into], (child) => {
      events(child, (event, line) => {
        console.log(`event ${line}`);
        if (event.type === 'error') act(event);
      });
    }, resolve);
  });
}

// vexa-mic: "ready" on standard error, then chunks of [length u32le][session u32le][s16le...].
// Exit status 2 means the microphone changed: a host starts a new vexa-mic.
function listen(session, milliseconds) {
  return new Promise((resolve) => {
    let pending = Buffer.alloc(0);
    let samples = 0;
    let chunks = 0;
    let foreign = 0;
    run(mic, [], (child) => {
      readline.createInterface({ input: child.stderr }).on('line', (line) => {
        console.log(`vexa-mic ${line}`);
        // "microfono <name>" names what streams; "aviso ..." says the chosen one is missing.
        if (line === 'ready') {
          child.stdin.write(`start ${session}\n`);
          setTimeout(() => child.stdin.end(), milliseconds);
        }
      });
      child.stdout.on('data', (data) => {
        pending = Buffer.concat([pending, data]);
        while (pending.length >= 8 && pending.length >= 8 + pending.readUInt32LE(0)) {
          const length = pending.readUInt32LE(0);
          if (pending.readUInt32LE(4) === session) {
            samples += length / 2;
            chunks += 1;
          } else {
            foreign += 1;
          }
          pending = pending.subarray(8 + length);
        }
      });
    }, (code) => {
      if (code === 2) console.log('vexa-mic: the microphone changed; a host starts it again');
      console.log(`vexa-mic gave ${chunks} chunks, ${samples} samples of stream ${session}` +
                  (foreign ? `, and ${foreign} of other streams` : ''));
      resolve(code === 0 && chunks > 0 && foreign === 0 ? 0 : 1);
    });
  });
}

(async () => {
  const result = await record();
  const recorded = result.status;
  // Parts written before a rescue are in the folder, those after it in the rescue folder.
  let merged = recorded === 0 ? await merge(folder, `${folder}.m4a`) : 1;
  if (recorded === 0 && result.rescue) {
    merged = Math.max(merged, await merge(result.rescue, `${result.rescue}.m4a`));
  }
  const listened = await listen(7, 1500);
  console.log(`exit statuses: record ${recorded}, merge ${merged}, listen ${listened}`);
  process.exitCode = recorded === 0 && merged === 0 && listened === 0 ? 0 : 1;
})();
