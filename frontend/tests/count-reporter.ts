// Prints one line of totals after the run, "N passed, N failed", besides the default report.
import { DefaultReporter } from 'vitest/reporters';
import type { File, Task } from 'vitest';

function count(tasks: Task[], totals: { passed: number; failed: number }) {
  for (const task of tasks) {
    if (task.type === 'test') {
      if (task.result?.state === 'pass') totals.passed += 1;
      else if (task.result?.state === 'fail') totals.failed += 1;
    } else if ('tasks' in task) {
      count(task.tasks, totals);
    }
  }
}

export default class CountReporter extends DefaultReporter {
  override onFinished(files: File[] = [], errors: unknown[] = []) {
    super.onFinished(files, errors);
    const totals = { passed: 0, failed: 0 };
    count(files, totals);
    console.log(`${totals.passed} passed, ${totals.failed} failed`);
  }
}
