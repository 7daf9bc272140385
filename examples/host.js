#!/usr/bin/env node
// A minimal host for the two programs, as a desktop application would drive them:
//   node examples/host.js <build-dir> <meeting-folder> [seconds]
// It records a meeting while showing the level, stops it, merges the parts, then reads a few
// seconds of live microphone chunks from vexa-mic.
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

// vexa-meeting writes one JSON event per line on standard output.
function record() {
  return new Promise((resolve) => {
    const child = spawn(meeting, ['record', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const event = JSON.parse(line);
      if (event.type === 'level') {
        const bar = '#'.repeat(Math.min(40, Math.round(event.rms * 200)));
        process.stdout.write(`level ${event.seconds.toFixed(2)} s ${bar}\n`);
      } else {
        console.log(`event ${line}`);
      }
      if (event.type === 'ready') setTimeout(() => child.stdin.write('stop\n'), seconds * 1000);
    });
    child.on('exit', (code) => resolve(code));
  });
}

function merge() {
  return new Promise((resolve) => {
    const child = spawn(meeting, ['merge', folder, `${folder}.m4a`]);
    readline.createInterface({ input: child.stdout }).on('line', (line) => console.log(`event ${line}`));
    child.on('exit', (code) => resolve(code));
  });
}

// vexa-mic: "ready" on standard error, then chunks of [length u32le][session u32le][s16le...].
function listen(session, milliseconds) {
  return new Promise((resolve) => {
    const child = spawn(mic, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    let pending = Buffer.alloc(0);
    let samples = 0;
    let chunks = 0;
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      console.log(`vexa-mic ${line}`);
      if (line === 'ready') {
        child.stdin.write(`start ${session}\n`);
        setTimeout(() => child.stdin.end(), milliseconds);
      }
    });
    child.stdout.on('data', (data) => {
      pending = Buffer.concat([pending, data]);
      while (pending.length >= 8 && pending.length >= 8 + pending.readUInt32LE(0)) {
        const length = pending.readUInt32LE(0);
        if (pending.readUInt32LE(4) !== session) throw new Error('a chunk of another stream');
        samples += length / 2;
        chunks += 1;
        pending = pending.subarray(8 + length);
      }
    });
    child.on('exit', (code) => {
      console.log(`vexa-mic gave ${chunks} chunks, ${samples} samples of stream ${session}`);
      resolve(code === 0 && chunks > 0 ? 0 : 1);
    });
  });
}

(async () => {
  const recorded = await record();
  const merged = await merge();
  const listened = await listen(7, 1500);
  console.log(`exit statuses: record ${recorded}, merge ${merged}, listen ${listened}`);
  process.exit(recorded === 0 && merged === 0 && listened === 0 ? 0 : 1);
})();
