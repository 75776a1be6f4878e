export interface Project {
  id: string;
  name: string;
}

/** The signed-in account as the core stores it; keys and their order are the core's. */
export interface User {
  uuid: string;
  name: string;
  email: string;
  token: string;
  refresh_token: string | null;
  projects: Project[];
  current_project_id: string | null;
}

export interface PermissionStatus {
  accessibility: boolean;
  screenRecording: boolean;
}
