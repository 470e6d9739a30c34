// The stream a panel shows, handed down to the boxes for new thoughts inside its rows.
import { createContext } from "react";
import type { ShownStream } from "./added-below";

export const ShownStreamContext = createContext<ShownStream | null>(null);
