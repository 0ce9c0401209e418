import { Injectable, inject, signal } from '@angular/core';

import { ApiClient } from '../api/api-client';
import { ApiError, toApiError } from '../api/api-error';
import { TrackingTarget } from '../bridge/core-types';

export interface OpenTask {
  id: string;
  description: string;
}

export interface Project {
  id: string;
  name: string;
  openTasks: OpenTask[];
}

/** The user's projects and tasks on the web service. */
@Injectable({ providedIn: 'root' })
export class ProjectsApi {
  private readonly api = inject(ApiClient);

  myProjects(): Promise<Project[]> {
    return this.api.get<Project[]>(this.api.org('/me/projects'));
  }

  resolveTask(projectId: string, text: string): Promise<{ task: OpenTask }> {
    return this.api.post<{ task: OpenTask }>(this.api.org('/me/tasks/resolve'), { projectId, text });
  }
}

/** The user's own account settings, under the keys of the user record that sign-in returns. */
@Injectable({ providedIn: 'root' })
export class UsersApi {
  private readonly api = inject(ApiClient);

  /** Sends only what changed; nothing when nothing did. */
  async updateMe(changed: { minimizeToTray?: boolean; hideCaptureNotifications?: boolean }): Promise<void> {
    const body: Record<string, boolean> = {};
    if (changed.minimizeToTray !== undefined) {
      body['minimizeToTray'] = changed.minimizeToTray;
    }
    if (changed.hideCaptureNotifications !== undefined) {
      body['hideTrayNotifications'] = changed.hideCaptureNotifications;
    }
    if (Object.keys(body).length > 0) {
      await this.api.patch('/users/me', body);
    }
  }
}

@Injectable({ providedIn: 'root' })
export class ProjectsStore {
  private readonly projectsApi = inject(ProjectsApi);

  private readonly projectsValue = signal<Project[] | null>(null);
  private readonly loadingValue = signal(false);
  private readonly errorValue = signal<ApiError | null>(null);

  readonly projects = this.projectsValue.asReadonly();
  readonly loading = this.loadingValue.asReadonly();
  readonly error = this.errorValue.asReadonly();

  /** The list, or on failure the one held before. */
  async load(): Promise<Project[] | null> {
    this.loadingValue.set(true);
    this.errorValue.set(null);
    try {
      const projects = await this.projectsApi.myProjects();
      this.projectsValue.set(projects);
      return projects;
    } catch (error) {
      this.errorValue.set(toApiError(error));
      return this.projectsValue();
    } finally {
      this.loadingValue.set(false);
    }
  }

  async ensure(): Promise<Project[] | null> {
    return this.projectsValue() ?? this.load();
  }

  find(projectId: string): Project | null {
    return this.projectsValue()?.find((p) => p.id === projectId) ?? null;
  }

  reset(): void {
    this.projectsValue.set(null);
    this.errorValue.set(null);
  }

  /** Turns a typed task into a target; offline it tracks under the typed name. `text` is trimmed and not empty. */
  async resolveTarget(project: Project, text: string): Promise<TrackingTarget> {
    const wanted = text.toLowerCase();
    const listed = project.openTasks.find((t) => t.description.trim().toLowerCase() === wanted);
    if (listed) {
      return target(project, listed);
    }
    try {
      const { task } = await this.projectsApi.resolveTask(project.id, text);
      return target(project, task);
    } catch (error) {
      const apiError = toApiError(error);
      if (apiError.code !== 'NETWORK_ERROR') {
        throw apiError;
      }
      return { projectId: project.id, projectName: project.name, taskId: null, customTaskName: text, taskLabel: text };
    }
  }
}

function target(project: Project, task: OpenTask): TrackingTarget {
  return { projectId: project.id, projectName: project.name, taskId: task.id, customTaskName: null, taskLabel: task.description };
}
