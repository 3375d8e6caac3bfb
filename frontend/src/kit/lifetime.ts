// One owner for what a component starts: listeners, timers, effects,
// subscriptions and the owners of its parts. `dispose` ends all of it once,
// so closing a component leaves nothing running behind it.
import { effect as signalEffect } from '@preact/signals-core';
import { Listeners } from '../util/listeners';

export type Undo = () => void;

export class Lifetime {
  // Null once disposed.
  private undos: Set<Undo> | null = new Set();

  get disposed(): boolean {
    return this.undos === null;
  }

  // Registers what ends with this lifetime; on a lifetime that has ended it
  // runs at once. Answers a function that ends it early, once.
  add(undo: Undo): Undo {
    if (this.undos === null) {
      undo();
      return () => {};
    }
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      this.undos?.delete(end);
      undo();
    };
    this.undos.add(end);
    return end;
  }

  // A DOM listener, or a listener of a Listeners source, until the end.
  listen<K extends keyof WindowEventMap>(target: Window, type: K, fn: (e: WindowEventMap[K]) => void, options?: AddEventListenerOptions): Undo;
  listen<K extends keyof DocumentEventMap>(target: Document, type: K, fn: (e: DocumentEventMap[K]) => void, options?: AddEventListenerOptions): Undo;
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions): Undo;
  listen<E extends Event>(target: EventTarget, type: string, fn: (e: E) => void, options?: AddEventListenerOptions): Undo;
  listen<A extends unknown[]>(source: Listeners<A>, fn: (...args: A) => void): Undo;
  listen(target: EventTarget | Listeners<unknown[]>, a: unknown, b?: unknown, options?: AddEventListenerOptions): Undo {
    if (target instanceof Listeners) return this.add(target.add(a as (...args: unknown[]) => void));
    if (this.disposed) return () => {};
    const type = a as string;
    const fn = b as EventListener;
    target.addEventListener(type, fn, options);
    return this.add(() => target.removeEventListener(type, fn, { capture: options?.capture ?? false }));
  }

  // A timeout that is cancelled when the lifetime ends first.
  timer(fn: () => void, ms: number): Undo {
    if (this.disposed) return () => {};
    const id = setTimeout(() => {
      end();
      fn();
    }, ms);
    const end = this.add(() => clearTimeout(id));
    return end;
  }

  interval(fn: () => void, ms: number): Undo {
    if (this.disposed) return () => {};
    const id = setInterval(fn, ms);
    return this.add(() => clearInterval(id));
  }

  frame(fn: () => void): Undo {
    if (this.disposed) return () => {};
    const id = requestAnimationFrame(() => {
      end();
      fn();
    });
    const end = this.add(() => cancelAnimationFrame(id));
    return end;
  }

  // A signals effect that stops with the lifetime.
  effect(fn: () => void | (() => void)): Undo {
    if (this.disposed) return () => {};
    return this.add(signalEffect(fn));
  }

  // A subscription whose removal arrives later (a native event listener); if
  // the lifetime has ended by then, it is removed at once.
  later(subscribing: Promise<Undo>): Promise<void> {
    return subscribing.then((undo) => void this.add(undo));
  }

  // A lifetime that ends with this one, or earlier by itself.
  child(): Lifetime {
    const child = new Lifetime();
    child.add(this.add(() => child.dispose()));
    return child;
  }

  // Ends everything registered, in the order it was registered; a second
  // call does nothing. Every undo runs even when one throws; the first
  // failure is then thrown.
  dispose(): void {
    const undos = this.undos;
    if (undos === null) return;
    this.undos = null;
    let failure: { err: unknown } | null = null;
    for (const undo of undos) {
      try {
        undo();
      } catch (err) {
        failure ??= { err };
      }
    }
    if (failure) throw failure.err;
  }
}
