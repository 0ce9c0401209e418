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

/**
 * An edit of the field from `before` to `after` held to `max` characters (Unicode characters, not
 * UTF-16 units) as a length limit holds it: the inserted text is cut to the room left, the rest
 * stays, and the caret (in UTF-16 units) goes after what was inserted. Null when `after` fits.
 */
export function limitEdit(before: string, after: string, max: number): { text: string; caret: number } | null {
  const next = Array.from(after);
  if (next.length <= max) {
    return null;
  }
  const prev = Array.from(before);
  let start = 0;
  while (start < prev.length && start < next.length && prev[start] === next[start]) {
    start++;
  }
  let end = 0;
  while (end < prev.length - start && end < next.length - start && prev.at(-1 - end) === next.at(-1 - end)) {
    end++;
  }
  const head = next.slice(0, start);
  const tail = next.slice(next.length - end);
  const inserted = next.slice(start, next.length - end).slice(0, Math.max(0, max - head.length - tail.length));
  const kept = [...head, ...inserted].join('');
  return { text: Array.from(kept + tail.join('')).slice(0, max).join(''), caret: kept.length };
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
