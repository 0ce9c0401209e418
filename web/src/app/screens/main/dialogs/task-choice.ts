import { ApiError } from '../../../services/api/api-error';
import { OpenTask } from '../../../services/tracking/projects.store';
import { START_BLOCK_TEXTS, StartBlockedError } from '../../../services/tracking/tracker.service';

export const SOMETHING_WENT_WRONG = 'Something went wrong. Try again.';

const key = (text: string) => text.trim().toLowerCase();

/** A listed task is picked when the text names it, ignoring case and surrounding blanks. */
export function isPicked(task: Pick<OpenTask, 'description'>, text: string): boolean {
  return key(task.description) === key(text);
}

/** The open tasks offered under the task field while `text` is typed. */
export function filterTasks(tasks: readonly OpenTask[], text: string): readonly OpenTask[] {
  const wanted = key(text);
  if (wanted === '' || tasks.some((t) => key(t.description) === wanted)) {
    return tasks;
  }
  return tasks.filter((t) => t.description.toLowerCase().includes(wanted));
}

/** The first `max` characters, counted as Unicode characters rather than UTF-16 units. */
export function clipText(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

export function startFailureText(error: unknown): string {
  if (error instanceof StartBlockedError) {
    return START_BLOCK_TEXTS[error.reason];
  }
  if (error instanceof ApiError) {
    switch (error.code) {
      case 'PROJECT_NOT_FOUND':
        return "This project isn't available to you any more. Reload your projects.";
      case 'PROJECT_INACTIVE':
        return 'This project is inactive. Choose another project.';
    }
  }
  return SOMETHING_WENT_WRONG;
}
