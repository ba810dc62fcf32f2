// CPU time of a program and of the processes it started (the web engine's renderer runs in one
// of them), read from /proc, for the host-CPU benchmarks.
import { readFileSync, readdirSync } from 'node:fs';

// Clock ticks per second of /proc's utime and stime.
export const TICKS = 100;

// The fields after the command name of a /proc stat line.
function campos(linha) {
  return linha.slice(linha.lastIndexOf(')') + 2).split(' ');
}

// `pid` and every live process descending from it.
export function arvore(pid) {
  const filhos = new Map();
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const pai = campos(readFileSync(`/proc/${p}/stat`, 'utf8'))[1];
      if (!filhos.has(pai)) filhos.set(pai, []);
      filhos.get(pai).push(p);
    } catch { /* the process ended */ }
  }
  const todos = [String(pid)];
  for (let i = 0; i < todos.length; i++) todos.push(...(filhos.get(todos[i]) ?? []));
  return todos;
}

// utime + stime, in ticks, of `pid` and its live descendants (threads that ended included).
export function ticksArvore(pid) {
  let total = 0;
  for (const p of arvore(pid)) {
    try {
      const c = campos(readFileSync(`/proc/${p}/stat`, 'utf8'));
      total += Number(c[11]) + Number(c[12]);
    } catch { /* the process ended */ }
  }
  return total;
}

// utime + stime (ticks) of every live thread of `pid` and of its descendants: Map "pid/tid" ->
// { nome, ticks }; a descendant's threads are named after their process too.
export function threadsArvore(pid) {
  const r = new Map();
  for (const p of arvore(pid)) {
    try {
      const processo = p === String(pid) ? '' : readFileSync(`/proc/${p}/comm`, 'utf8').trim() + ' ' + p + ': ';
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const s = readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
        const c = campos(s);
        r.set(`${p}/${t}`, { nome: processo + s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), ticks: Number(c[11]) + Number(c[12]) });
      }
    } catch { /* the process or thread ended */ }
  }
  return r;
}
