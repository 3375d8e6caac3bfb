// The canvas's empty states: the welcome view and the empty wing.
import { el } from '../util/dom';
import { icon, isKnownIcon } from '../kit/icons';
import type { EmptyView } from '../state/workspace_state';

export interface EmptyAction {
  icon: string;
  label: string;
  run: () => void;
}

export interface EmptyStateActions {
  addQuarn(): void;
  newTerminal(): void;
  newFiles(): void;
}

export class EmptyState {
  readonly element: HTMLDivElement;

  constructor(canvas: HTMLElement, private readonly actions: EmptyStateActions) {
    this.element = el('div', 'empty-state');
    this.element.hidden = true;
    canvas.append(this.element);
  }

  show(view: EmptyView): void {
    if (view.view === 'welcome') this.showWelcome();
    else if (view.view === 'wing') this.showWing(view.projectName, view.projectIcon, view.color, view.wingName);
    else this.hide();
  }

  showWelcome(): void {
    this.render('folderPlus', undefined, 'Welcome to Quarn Term', 'To begin, add a project — a working directory for your terminals and files.', [
      { icon: 'folderPlus', label: 'Add Project', run: () => this.actions.addQuarn() },
    ]);
  }

  showWing(projectName: string, projectIcon: string, color: string, wingName: string): void {
    const title = wingName === '' ? projectName : `${projectName} : ${wingName}`;
    this.render(isKnownIcon(projectIcon) ? projectIcon : 'folder', color, title, 'This wing is empty. Open a terminal or browse files to get started.', [
      { icon: 'terminal', label: 'New Terminal', run: () => this.actions.newTerminal() },
      { icon: 'folder', label: 'Open Files', run: () => this.actions.newFiles() },
    ]);
  }

  hide(): void {
    this.element.hidden = true;
    this.element.replaceChildren();
  }

  private render(iconName: string, color: string | undefined, title: string, subtitle: string, actions: EmptyAction[]): void {
    const card = el('div', 'empty-card');
    const mark = icon(iconName, 40);
    mark.classList.add('empty-icon');
    if (color) mark.style.setProperty('--icon-color', color);
    const row = el('div', 'empty-actions');
    for (const action of actions) {
      const button = el('button', 'empty-btn', undefined, { type: 'button' });
      button.append(icon(action.icon, 16), el('span', undefined, action.label));
      button.addEventListener('click', action.run);
      row.append(button);
    }
    card.append(mark, el('h1', 'empty-title', title), el('p', 'empty-subtitle', subtitle), row);
    this.element.replaceChildren(card);
    this.element.hidden = false;
  }
}
